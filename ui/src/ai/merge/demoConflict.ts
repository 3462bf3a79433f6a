// The demonstration conflict of the browser development mode: a merge with
// four conflicted files, so the conflict views can be worked on without a
// repository or a provider. The desktop application never reaches it.
import type { Proposal } from './conflictText';

export const DEMO_KEY = 'norvi:mock-conflict';
export const DEMO_SHA = '4e1f0c2b9d8a7e6f5c4b3a29180706f5e4d3c2b1';

const PAYMENTS_BASE = `export function total(subtotal: number): number {
  const tax = subtotal * 0.07;
  return subtotal + tax;
}
`;
const PAYMENTS_OURS = `import { TaxService } from './tax';

export function total(subtotal: number): number {
  return subtotal + TaxService.taxFor(subtotal);
}
`;
const PAYMENTS_THEIRS = `export function total(subtotal: number, discount = 0): number {
  const discounted = subtotal - discount;
  const tax = discounted * 0.07;
  return discounted + tax;
}
`;
const PAYMENTS_PROPOSAL = `import { TaxService } from './tax';

export function total(subtotal: number, discount = 0): number {
  const discounted = subtotal - discount;
  return discounted + TaxService.taxFor(discounted);
}
`;
const IMPORTS = ["import { a } from './a';", "import { b } from './b';", "import { c } from './c';"];
const LEGACY_OURS = `export function legacyLogin(user: string): boolean {
  // Still used by the admin console.
  return user.length > 0;
}
`;

type Stage = 'base' | 'ours' | 'theirs';
const VERSIONS: Record<string, Partial<Record<Stage, string>>> = {
  'src/payments.ts': { base: PAYMENTS_BASE, ours: PAYMENTS_OURS, theirs: PAYMENTS_THEIRS },
  'src/imports.ts': {
    base: [IMPORTS[0], IMPORTS[1], IMPORTS[2]].join('\n') + '\n',
    ours: [IMPORTS[1], IMPORTS[0], IMPORTS[2]].join('\n') + '\n',
    theirs: [IMPORTS[2], IMPORTS[1], IMPORTS[0]].join('\n') + '\n',
  },
  'src/legacy-auth.ts': { base: LEGACY_OURS, ours: LEGACY_OURS },
};

const CONFLICTS = [
  { path: 'src/payments.ts', base: 'b1', ours: 'o1', theirs: 't1', conflictType: 'content', binary: false },
  { path: 'src/imports.ts', base: 'b2', ours: 'o2', theirs: 't2', conflictType: 'content', binary: false },
  { path: 'src/legacy-auth.ts', base: 'b3', ours: 'o3', conflictType: 'modify-delete', binary: false },
  { path: 'assets/logo.png', base: 'b4', ours: 'o4', theirs: 't4', conflictType: 'content', binary: true },
];

export const DEMO_ANSWER =
  'Demo mode: based on the verified story above, the proposal keeps both intents (TaxService architecture + pre-tax discount). Picking only one side would lose the other change. In the desktop app this answer comes from the configured AI provider, scoped to this conflict.';

let resolved = new Set<string>();
let ended = false;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Opening the page with "mockConflict" in its query turns the demonstration on. */
export function noteDemoQuery(search: string): void {
  if (new URLSearchParams(search).has('mockConflict')) storage()?.setItem(DEMO_KEY, '1');
}

export function demoActive(): boolean {
  return !ended && storage()?.getItem(DEMO_KEY) === '1';
}

/** Forgets resolutions and an ended demonstration (a reload, or a test). */
export function resetDemo(): void {
  resolved = new Set();
  ended = false;
}

const HANDLED = new Set([
  'git_merge_in_progress',
  'git_conflicts',
  'git_read_conflict_file',
  'git_resolve_file',
  'git_resolve_side',
  'git_resolve_delete',
  'git_merge_continue',
  'git_merge_abort',
]);

/** Whether the demonstration answers this command now. */
export function demoHandles(cmd: string): boolean {
  return HANDLED.has(cmd) && demoActive();
}

export function demoInvoke(cmd: string, args: Record<string, unknown>): unknown {
  const path = String(args.path ?? '');
  switch (cmd) {
    case 'git_merge_in_progress':
      return { inProgress: true, operation: 'merge', sourceBranch: 'feature/discount', sourceSummary: 'Add discount support before tax' };
    case 'git_conflicts':
      return CONFLICTS.filter((c) => !resolved.has(c.path));
    case 'git_read_conflict_file': {
      const stage = String(args.stage) as Stage;
      const known = VERSIONS[path];
      if (known && known[stage] === undefined) throw `this file has no '${stage}' version \u2014 that side deleted the file`;
      return known?.[stage] ?? `// mock ${stage} version of ${path}\n`;
    }
    case 'git_resolve_file':
    case 'git_resolve_side':
    case 'git_resolve_delete':
      resolved.add(path);
      return null;
    case 'git_merge_continue':
      ended = true;
      return DEMO_SHA;
    case 'git_merge_abort':
      ended = true;
      return null;
    default:
      return null;
  }
}

/** What the demonstration's "model" proposes for a conflicted file. */
export function demoProposal(path: string, ours: string): Proposal {
  if (path === 'src/payments.ts') {
    return {
      story: [
        'The current branch moved tax calculation into TaxService (architecture change).',
        'The incoming work adds discount support applied BEFORE tax (behavior change), written against the old inline tax code.',
        'The two intents do not collide: keep the TaxService boundary and apply the discount first, so tax is computed on the discounted subtotal \u2014 exactly what the feature intends.',
      ].join('\n'),
      proposal: PAYMENTS_PROPOSAL,
      confidence: 'high',
      reasoningPoints: [
        'Preserves the TaxService migration from the current branch',
        'Preserves the discount behavior from the incoming work',
        "Discount stays pre-tax, matching the feature's commit message",
      ],
    };
  }
  return { story: 'Demo fallback: the current side is kept as the proposal.', proposal: ours, confidence: 'low', reasoningPoints: [] };
}

if (typeof window !== 'undefined' && window.__NORVI__ === undefined) noteDemoQuery(window.location.search);
