// @ts-check
// The race flow's one ordered write queue. Only the flow's doors (flow.js,
// flow-heats.js, flow-select.js) and the modules that add jobs of their own
// import this module; the job side (flow-resolve.js, flow-settle.js,
// flow-advance.js and what they import) never does, so a job can never wait
// for a job queued behind it.
import { warn, errorText } from '../core/host.js';
import { flowState } from './flow-state.js';

/**
 * Appends a job to the write queue. A failing job is logged and the queue
 * goes on. Answers the job's own outcome.
 * @template T
 * @param {() => Promise<T> | T} job
 * @returns {Promise<T>}
 */
export function enqueue(job) {
  const run = flowState.queue.then(() => job());
  flowState.queue = run.then(() => undefined, (err) => {
    warn('数据', '成绩落库失败:', errorText(err));
  });
  return run;
}

/**
 * A heat action behind the lanes' pending writes whose failure (a refusal
 * included) goes back to the caller rather than into the queue's log.
 * @template T @param {() => Promise<T>} job @returns {Promise<T>}
 */
export async function queuedAction(job) {
  const outcome = await enqueue(() => job().then((value) => ({ value }), (error) => ({ error })));
  if ('error' in outcome) throw outcome.error;
  return outcome.value;
}

/** A lane's write: failures are logged by the queue and end there. @param {() => Promise<void>} job */
export function laneJob(job) {
  return enqueue(job).then(undefined, () => undefined);
}

/** Resolves once every job queued so far has ended. */
export function whenWritesDone() {
  return flowState.queue;
}
