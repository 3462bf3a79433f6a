// The task timer's own texts, byte for byte.
import { EM_DASH, MIDDLE_DOT } from '../lib/texts';

export const FT = {
  idleHeading: (title: string) => `Paused \u201c${title}\u201d ${EM_DASH} you went idle`,
  idleNote: (tracked: boolean) =>
    `The timer stopped at your last activity, so idle time was not counted.${tracked ? ' Tracked so far: shown below.' : ''}`,
  resumeIdle: ' Resume',
  finishIt: 'Finish it',
  placeholder: 'What are you working on?',
  createAndStart: 'Create & start',
  empty: 'No tasks yet. Type above and hit Enter to start your first timer.',
  doneSuffix: ` ${MIDDLE_DOT} done`,
  pausedSuffix: ` ${MIDDLE_DOT} paused`,
  pause: 'Pause',
  resume: 'Resume',
  start: 'Start',
  markDone: 'Mark done',
  activeTooltip: `Focus timer ${EM_DASH} open Focus tasks`,
  idleTooltip: `Timer paused (idle) ${EM_DASH} open Focus tasks to resume or finish`,
  idleSuffix: ` ${MIDDLE_DOT} idle`,
  timeSeparator: ` ${MIDDLE_DOT} `,
} as const;
