// Builds the interface into dist/ (or --outDir). The call ids come from
// methods.json through the kit's generator; the build tree passes the
// generated module in TARVO_METHODS_JS, a plain `npm run build` makes it.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { worldMapPlugin } from './scripts/world-map.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function methodsModule() {
  if (process.env.TARVO_METHODS_JS) return process.env.TARVO_METHODS_JS;
  const out = resolve(here, 'node_modules/.tarvo/methods.js');
  mkdirSync(dirname(out), { recursive: true });
  execFileSync('cmake', [
    `-DTABLE=${resolve(here, 'methods.json')}`,
    `-DJS=${out}`,
    '-P',
    resolve(here, '../src/kit/gen_methods.cmake'),
  ]);
  return out;
}

export default defineConfig({
  plugins: [svelte(), worldMapPlugin()],
  resolve: { alias: { 'tarvo:methods': methodsModule() } },
  build: { target: 'es2022', sourcemap: false },
});
