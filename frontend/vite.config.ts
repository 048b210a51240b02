import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

// The build output goes where the native build asks for it (QV_FRONTEND_OUT_DIR), so the
// source tree stays clean; files under /assets/ carry an eight-character content hash.
const outDir = process.env.QV_FRONTEND_OUT_DIR ?? 'dist';
// The page bridge is the hosts' own module; the page imports it by this name.
const bridge = resolve(import.meta.dirname, '../src/host/bridge/bridge.js');
// The display fonts the native side compiles in; the style sheet declares the same files.
const displayFonts = resolve(import.meta.dirname, '../src/assets/fonts');

export default defineConfig({
  plugins: [react()],
  base: '/',
  resolve: { alias: { '@quorvane/bridge': bridge } },
  clearScreen: false,
  define: {
    __QV_DEV_BUILD__: JSON.stringify(process.env.NODE_ENV !== 'production'),
  },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        realtimeOutput: resolve(import.meta.dirname, 'realtime-output.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  server: {
    port: 1420,
    strictPort: true,
    host: '127.0.0.1',
    fs: { allow: [import.meta.dirname, bridge, displayFonts] },
  },
  preview: { host: '127.0.0.1' },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // The limits only end a test that hangs: every test waits for its own conditions. The
    // suite runs beside the native tests on a loaded machine, where a test file's first import
    // of the editor's stores and effect catalogue alone can take several seconds (the 5 s
    // default failed such tests now and then).
    testTimeout: 30_000,
    hookTimeout: 30_000,
    setupFiles: ['src/testing/waitLimits.ts'],
  },
});
