// Browser development mode: answers commands from built-in sample data so the
// views can be worked on in a plain browser. Nothing is stored. The desktop
// application never reaches this module's answers.
import { demoHandles, demoInvoke } from '../ai/merge/demoConflict';

type Handler = (payload: unknown) => void;

export const SAMPLE_RECENT_WORKSPACES = [
  { path: '/home/dev/projects/norvi-sample', name: 'norvi-sample', lastOpenedAt: 0 },
  { path: '/home/dev/projects/api-server', name: 'api-server', lastOpenedAt: 0 },
  { path: '/home/dev/work/website', name: 'website', lastOpenedAt: 0 },
] as const;

export const SAMPLE_FILES: Readonly<Record<string, string>> = {
  'README.md': '# norvi-sample\n\nA tiny project for trying the interface.\n',
  'package.json': '{\n  "name": "norvi-sample",\n  "version": "1.0.0"\n}\n',
  'src/index.ts': "import { greet } from './greet';\n\nconsole.log(greet('world'));\n",
  'src/greet.ts': 'export function greet(name: string): string {\n  return `Hello, ${name}!`;\n}\n',
  'src/styles.css': 'body {\n  margin: 0;\n}\n',
  '.gitignore': 'node_modules/\ndist/\n',
};

interface SampleNode {
  name: string;
  path: string;
  type: 'folder' | 'file';
  children?: SampleNode[];
  ignored: boolean;
}

function sampleTree(includeHidden: boolean): SampleNode[] {
  const root: SampleNode[] = [];
  const folders = new Map<string, SampleNode[]>([['', root]]);
  const paths = Object.keys(SAMPLE_FILES)
    .filter((p) => includeHidden || !p.split('/').some((s) => s.startsWith('.')))
    .sort();
  for (const path of paths) {
    const segments = path.split('/');
    let parent = '';
    for (let i = 0; i < segments.length - 1; i++) {
      const folderPath = segments.slice(0, i + 1).join('/');
      if (!folders.has(folderPath)) {
        const children: SampleNode[] = [];
        folders.get(parent)!.push({ name: segments[i], path: folderPath, type: 'folder', children, ignored: false });
        folders.set(folderPath, children);
      }
      parent = folderPath;
    }
    folders.get(parent)!.push({ name: segments[segments.length - 1], path, type: 'file', ignored: false });
  }
  const order = (nodes: SampleNode[]) => {
    nodes.sort((a, b) => (a.type === b.type ? (a.name < b.name ? -1 : 1) : a.type === 'folder' ? -1 : 1));
    for (const n of nodes) if (n.children) order(n.children);
  };
  order(root);
  return root;
}

const SAMPLE_SHAS = [
  '3f9c2a1d8e7b6c5a4f3e2d1c0b9a8f7e6d5c4b3a',
  'a1b2c3d4e5f60718293a4b5c6d7e8f9012345678',
  '0f1e2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6',
];

const SAMPLE_LOG = [
  ['Add greeting helper', 'Ada Lovelace', 1_700_000_000, 2, 12, 1],
  ['Set up sample project', 'Ada Lovelace', 1_699_900_000, 4, 20, 0],
  ['Initial commit', 'Ada Lovelace', 1_699_800_000, 1, 3, 0],
].map(([summary, author, time, filesChanged, additions, deletions], i) => ({
  sha: SAMPLE_SHAS[i],
  shortSha: SAMPLE_SHAS[i].slice(0, 7),
  message: `${summary}\n`,
  summary,
  author,
  time,
  parentCount: i === 2 ? 0 : 1,
  isMerge: false,
  filesChanged,
  additions,
  deletions,
}));

const SAMPLE_STATUS = {
  files: [
    { path: 'README.md', unstaged: 'M' },
    { path: 'src/greet.ts', staged: 'M' },
    { path: 'src/styles.css', unstaged: 'A' },
  ],
  notARepo: false,
  emptyRepo: false,
};

const SAMPLE_DIFF_SUMMARY = {
  staged: [{ path: 'src/greet.ts', status: 'M', additions: 2, deletions: 1 }],
  unstaged: [
    { path: 'README.md', status: 'M', additions: 1, deletions: 0 },
    { path: 'src/styles.css', status: 'A', additions: 3, deletions: 0 },
  ],
};

const listeners = new Map<string, Set<Handler>>();
let nextChannel = 1;

export async function devInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (demoHandles(cmd)) return demoInvoke(cmd, args);
  const includeHidden = args.includeHidden !== false;
  switch (cmd) {
    case 'plugin:app|version':
      return '0.19.4';
    case 'plugin:app|name':
      return 'norvi';
    case 'plugin:store|load':
      return {};
    case 'plugin:store|get':
    case 'plugin:store|set':
    case 'plugin:store|save':
      return null;
    case 'plugin:window|set_title':
    case 'plugin:window|start_dragging':
      return null;
    case 'read_file_tree':
      return sampleTree(includeHidden);
    case 'list_files':
      return Object.keys(SAMPLE_FILES)
        .filter((p) => includeHidden || !p.split('/').some((s) => s.startsWith('.')))
        .sort();
    case 'read_file': {
      const text = SAMPLE_FILES[String(args.path)];
      if (text === undefined) throw `failed to read ${String(args.path)}: No such file or directory (os error 2)`;
      return text;
    }
    case 'git_status':
      return structuredClone(SAMPLE_STATUS);
    case 'git_diff_summary':
      return structuredClone(SAMPLE_DIFF_SUMMARY);
    case 'git_log':
      return structuredClone(SAMPLE_LOG);
    case 'git_branch_info':
      return { branch: 'main', detached: false, ahead: 1, behind: 0, hasUpstream: true };
    case 'git_merge_in_progress':
      return { inProgress: false, operation: null, sourceBranch: null, sourceSummary: null };
    case 'write_file':
    case 'watch_workspace':
    case 'stop_watch':
      return null;
    default:
      throw `Command ${cmd} not found`;
  }
}

export async function devListen(event: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

export function devChannel(_onmessage: Handler): string {
  return `__CHANNEL__:${nextChannel++}`;
}

/** Delivers an event to the development mode's listeners (sample watchers, tests). */
export function devEmit(event: string, payload: unknown): void {
  for (const h of listeners.get(event) ?? []) h(payload);
}
