// The editor's clipboard commands in the test environment: none.
export const CutAction = undefined;
export const CopyAction = undefined;
export const PasteAction = undefined;
