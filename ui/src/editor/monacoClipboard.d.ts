// The code editor's own Cut, Copy and Paste commands (its context menu runs them). The package
// ships no declarations for this module; only what the page uses is declared.
declare module 'monaco-editor/editor/contrib/clipboard/browser/clipboard' {
  interface MultiCommand {
    addImplementation(priority: number, name: string, implementation: (accessor: unknown, args: unknown) => boolean | Promise<void>): { dispose(): void };
  }
  export const CutAction: MultiCommand | undefined;
  export const CopyAction: MultiCommand | undefined;
  export const PasteAction: MultiCommand | undefined;
}
