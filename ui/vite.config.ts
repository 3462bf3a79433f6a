import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The page document names the code editor's modules and style sheet, so the web view fetches
// them while the welcome screen shows instead of on the first file opened. Plain <link> tags to
// our own files: no inline script is needed.
function preloadCodeEditor(): Plugin {
  return {
    name: 'norvi-preload-code-editor',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        const chunkOf = (name: string) => {
          const c = bundle[name];
          return c && c.type === 'chunk' ? c : null;
        };
        const chunks = Object.keys(bundle).map(chunkOf).filter((c) => c !== null);
        const editor = chunks.find((c) => c.facadeModuleId?.endsWith('/src/editor/CodeEditor.tsx'));
        const entry = chunks.find((c) => c.isEntry);
        if (!editor || !entry) throw new Error('preload: the code editor or the entry chunk is missing');
        const loaded = new Set([entry.fileName, ...entry.imports]);
        const scripts: string[] = [];
        const styles = new Set<string>();
        const seen = new Set<string>();
        const visit = (name: string) => {
          const c = chunkOf(name);
          if (!c || seen.has(name)) return;
          seen.add(name);
          c.imports.forEach(visit);
          if (!loaded.has(name)) scripts.push(name);
          (c as { viteMetadata?: { importedCss: Set<string> } }).viteMetadata?.importedCss.forEach((css) => styles.add(css));
        };
        visit(editor.fileName);
        const appCss = html.indexOf('<link rel="stylesheet"');
        const moduleScript = html.indexOf('</script>', html.indexOf('<script type="module"'));
        if (appCss < 0 || moduleScript < 0) throw new Error('preload: the page document has no script or style sheet');
        const at = moduleScript + '</script>'.length;
        const preloads = scripts.map((n) => `\n    <link rel="modulepreload" crossorigin href="/${n}">`).join('');
        // The editor's style sheet is fetched now but applied when the editor's module loads: as
        // a plain style sheet it would hold back the welcome screen's first paint.
        const sheets = [...styles]
          .filter((n) => !html.includes(`/${n}"`))
          .map((n) => `<link rel="preload" as="style" crossorigin href="/${n}">\n    `)
          .join('');
        return html.slice(0, at) + preloads + html.slice(at, appCss) + sheets + html.slice(appCss);
      },
    },
  };
}

// The executable embeds dist/ and serves it from app://main/, so every asset
// is referenced by an absolute path and carries a content hash in its name.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), preloadCodeEditor()],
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
