// @ts-check
// The lane statuses every receiver of the race state knows (the desk's
// engine sends them; mirrors, judges and the LAN pages read them), and the
// words the LAN pages show for them.

export const LANE_STATUSES = Object.freeze(['idle', 'running', 'waiting', 'finished', 'aborted']);

const WORDS = Object.freeze({
  idle: '待发车', running: '计时中', waiting: '等待过起点', finished: '已完赛', aborted: '已终止（DNF）',
});

/** @param {unknown} status */
export function isLaneStatus(status) {
  return typeof status === 'string' && LANE_STATUSES.includes(status);
}

/** The page's word for a status; any other value as it is ("" for none). */
export function statusWord(status) {
  if (isLaneStatus(status)) return WORDS[/** @type {keyof WORDS} */ (status)];
  return status === null || status === undefined ? '' : String(status);
}
