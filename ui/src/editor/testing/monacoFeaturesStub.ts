// The code editor's features need a real browser; the stand-in editor has none to register.
export {};
