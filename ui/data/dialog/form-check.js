// @ts-check
// Input limits of the generic form, checked before a page's save step sees
// the values. DOM-free: the form hands in the field list and the texts.

/**
 * @typedef {{
 *   key: string,
 *   label: string,
 *   type?: 'text' | 'date' | 'number' | 'select' | 'textarea',
 *   required?: boolean,
 *   wide?: boolean,
 *   placeholder?: string,
 *   min?: number,
 *   max?: number,
 *   step?: number,
 *   options?: { value: string, label: string }[],
 *   hint?: string,
 * }} FieldSpec
 */

/** Number of decimals a step allows (1 → 0, 0.1 → 1, 0.25 → 2). @param {number} step */
function stepDecimals(step) {
  const text = String(step);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** True for a real day written YYYY-MM-DD (2026-02-30 is none). @param {string} text */
export function isCalendarDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const t = new Date(Date.UTC(y, mo - 1, d));
  return y >= 1900 && t.getUTCFullYear() === y && t.getUTCMonth() === mo - 1 && t.getUTCDate() === d;
}

/**
 * Checks one field's text; answers the refusal text or null.
 * A number field without a step takes whole numbers only, as a number input
 * does by default.
 * @param {FieldSpec} field
 * @param {string} value
 * @returns {string | null}
 */
export function checkField(field, value) {
  const text = value ?? '';
  if (text === '') {
    if (!field.required) return null;
    return field.type === 'select' ? `请选择${field.label}` : `请填写${field.label}`;
  }
  if (field.type === 'date') return isCalendarDate(text.trim()) ? null : `${field.label}请按 YYYY-MM-DD 填写（如 2026-05-01）`;
  if (field.type !== 'number') return null;
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n)) return `${field.label}须为数字`;
  if (field.min !== undefined && n < field.min) return `${field.label}不能小于 ${field.min}`;
  if (field.max !== undefined && n > field.max) return `${field.label}不能大于 ${field.max}`;
  const step = field.step ?? 1;
  const decimals = stepDecimals(step);
  const base = field.min ?? 0;
  const units = (n - base) / step;
  if (Math.abs(units - Math.round(units)) > 1e-9) {
    return decimals === 0 ? `${field.label}须为整数` : `${field.label}最多保留 ${decimals} 位小数`;
  }
  return null;
}

/**
 * First refused field of a form, in field order.
 * @param {FieldSpec[]} fields
 * @param {Record<string, string>} values
 * @returns {{ key: string, message: string } | null}
 */
export function checkForm(fields, values) {
  for (const field of fields) {
    const message = checkField(field, values[field.key] ?? '');
    if (message) return { key: field.key, message };
  }
  return null;
}
