// @ts-check
// Which heat comes next in a category: the numbering of a new heat and the
// heat the next start goes into when none is current. Pure.

/**
 * The round and heat number a new heat gets: the last round, one past its
 * highest heat. @param {{ roundNo: number, heatNo: number }[]} heats in order
 */
export function nextHeatNumber(heats) {
  const last = heats[heats.length - 1];
  const roundNo = last ? last.roundNo : 1;
  const heatNo = heats.filter((h) => h.roundNo === roundNo).reduce((m, h) => Math.max(m, h.heatNo), 0) + 1;
  return { roundNo, heatNo };
}

/**
 * The heat the next start goes into when no heat is current: the first
 * unfinished one, else the one the automatic creation would make (null when
 * it is off).
 * @param {{ roundNo: number, heatNo: number, status: string }[]} heats in order
 * @param {boolean} autoCreate
 */
export function upcomingHeat(heats, autoCreate) {
  return heats.find((h) => h.status !== 'finished') ?? (autoCreate ? nextHeatNumber(heats) : null);
}
