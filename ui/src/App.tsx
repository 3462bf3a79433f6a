import { useEffect, useState } from 'react';
import { invoke } from './lib/ipc';

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invoke<string>('plugin:app|version').then(setVersion, (e: string) => setError(e));
  }, []);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 bg-base">
      <img src="/norvi-logo.svg" alt="Norvi" width={28} height={28} />
      <h1 data-testid="product-name" className="text-xl font-semibold text-fg">Norvi</h1>
      <p data-testid="app-version" className="text-fg-muted">{version ?? error ?? '…'}</p>
    </div>
  );
}
