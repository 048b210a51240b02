import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react()],
  resolve: { alias: { '@quorvane/bridge': resolve(import.meta.dirname, '../../../src/host/bridge/bridge.js') } },
  logLevel: 'warn',
  build: { emptyOutDir: true },
  preview: { host: '127.0.0.1' },
});
