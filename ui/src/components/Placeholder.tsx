// A plain stand-in for views that arrive with later work.
export function Placeholder({ text, testId }: { text: string; testId?: string }) {
  return (
    <div data-testid={testId} className="flex h-full w-full items-center justify-center p-4 text-center text-[12px] text-fg-muted">
      {text}
    </div>
  );
}
