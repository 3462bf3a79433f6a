import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The executable embeds dist/ and serves it from app://main/, so every asset
// is referenced by an absolute path and carries a content hash in its name.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 8000,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Budget for a view test on a loaded two-core machine; a hang still fails.
    testTimeout: 20000,
    setupFiles: ['src/testing/setup.ts'],
    // The code editor needs a real browser; views under test get a small stand-in.
    alias: [
      { find: /^monaco-editor(\/editor\/editor\.api)?$/, replacement: new URL('./src/editor/testing/monacoStub.ts', import.meta.url).pathname },
      { find: /^\.\/monacoFeatures$/, replacement: new URL('./src/editor/testing/monacoFeaturesStub.ts', import.meta.url).pathname },
      {
        find: /^monaco-editor\/editor\/contrib\/clipboard\/browser\/clipboard$/,
        replacement: new URL('./src/editor/testing/clipboardCommandsStub.ts', import.meta.url).pathname,
      },
    ],
  },
});
