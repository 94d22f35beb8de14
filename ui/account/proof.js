// @ts-check
// Device proof: the headers that let the account service recognise this
// desk. The key is derived once per seed/factor pair; every request gets a
// fresh IV, so no two cipher texts are alike.

const encoder = new TextEncoder();

/** @type {Map<string, Promise<CryptoKey>>} */
const keys = new Map();

/**
 * AES-GCM key = HKDF-SHA-256(ikm = seed ‖ factor, salt = seed, info = factor), 256 bits.
 * @param {string} seed @param {string} factor
 */
function proofKey(seed, factor) {
  const id = JSON.stringify([seed, factor]);
  let key = keys.get(id);
  if (!key) {
    key = (async () => {
      const material = await crypto.subtle.importKey('raw', encoder.encode(seed + factor), 'HKDF', false, ['deriveKey']);
      return crypto.subtle.deriveKey(
        { name: 'HKDF', hash: 'SHA-256', salt: encoder.encode(seed), info: encoder.encode(factor) },
        material,
        { name: 'AES-GCM', length: 256 },
        false,
        ['encrypt'],
      );
    })();
    key.catch(() => keys.delete(id));
    keys.set(id, key);
  }
  return key;
}

/** Standard Base64 of bytes. */
export function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/**
 * Base64 of IV ‖ AES-GCM(clientId) with its 128-bit tag.
 * @param {string} clientId
 * @param {{ seed: string, factor: string, iv?: Uint8Array }} p  iv only for known-answer tests
 */
export async function cipherText(clientId, { seed, factor, iv }) {
  const nonce = iv ?? crypto.getRandomValues(new Uint8Array(12));
  const key = await proofKey(seed, factor);
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, tagLength: 128 }, key, encoder.encode(clientId)));
  const out = new Uint8Array(nonce.length + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, nonce.length);
  return base64(out);
}

/**
 * Headers of every account request.
 * @param {{ clientId: string, seed: string, factor: string, localIp: string | null }} p
 * @returns {Promise<Record<string, string>>}
 */
export async function proofHeaders({ clientId, seed, factor, localIp }) {
  /** @type {Record<string, string>} */
  const headers = {
    'X-Client-DynamicFactor': factor,
    'X-Client-Cipher': await cipherText(clientId, { seed, factor }),
    'Content-Type': 'application/json',
  };
  if (localIp) headers['X-Client-IP'] = localIp;
  return headers;
}
