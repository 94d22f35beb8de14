// @ts-check
// The current category's mains or bracket as the live results page shows
// it: each slot with its heat and pilots (places and results once settled),
// in columns, and the final standings once every slot is settled. Null in
// practice mode, without a stage or without the database.
import { databaseHandle } from '../data/db.js';
import { heatLabel } from '../data/labels.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { STAGE_KINDS, loadStage } from './stages.js';

/** @param {import('./bracket.js').Slot[]} slots */
function handedOn(slots) {
  const out = new Set();
  for (const s of slots) for (const src of s.inputs) if ('slot' in src) out.add(`${src.slot}#${src.place}`);
  return out;
}

/** Whether no slot draws from `key`. @param {import('./bracket.js').Slot[]} slots @param {string} key */
function isLast(slots, key) {
  return !slots.some((s) => s.inputs.some((src) => 'slot' in src && src.slot === key));
}

export async function currentStageBoard() {
  const ctx = getRaceContext();
  if (!isOfficialMode() || !ctx.categoryGuid || !databaseHandle()) return null;
  const stage = await loadStage(ctx.categoryGuid);
  if (!stage) return null;
  const on = handedOn(stage.slots);
  /** @type {{ key: string, slots: any[] }[]} */
  const columns = [];
  for (const slot of stage.slots) {
    const at = slot.column ?? slot.round;
    let col = columns.find((c) => c.key === at);
    if (!col) columns.push((col = { key: at, slots: [] }));
    const st = /** @type {import('./stage-state.js').SlotState} */ (stage.states.get(slot.key));
    const link = stage.links.get(slot.key);
    const settled = st.state === 'done' || st.state === 'bye';
    // A slot nobody draws from ends the stage (the final, the A main): nobody in it is out.
    const last = isLast(stage.slots, slot.key);
    col.slots.push({
      label: slot.label,
      heat: link ? heatLabel(link) : '',
      current: Boolean(link && link.heatId === ctx.heatGuid),
      state: st.state,
      last,
      pilots: settled
        ? st.order.map((p, i) => ({
          name: String(p.pilot.pilotName ?? ''), place: i + 1, bye: p.bye, absent: p.absent,
          on: !p.absent && on.has(`${slot.key}#${i + 1}`),
          status: p.result?.status ?? null, totalMs: p.result?.totalMs ?? null, lapCount: p.result?.lapCount ?? 0,
        }))
        : st.pilots.filter(Boolean).map((p) => ({ name: String(p?.pilotName ?? ''), place: null })),
    });
  }
  return {
    kind: STAGE_KINDS.find((k) => k.kind === stage.stage.kind)?.label ?? '',
    complete: stage.standings.complete,
    columns: columns.map((c) => c.slots),
    standings: stage.standings.complete ? stage.standings.rows.slice(0, 8).map((r) => ({ rank: r.rank, name: String(r.pilot.pilotName ?? '') })) : [],
  };
}
