// The multi-page build of the login, recharge, settings and main pages. scripts/build.mjs runs it
// (with the output folder) and then adds the plain documents: the trigger page and the panel page.

import { resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const pagesDir = fileURLToPath(new URL(".", import.meta.url));
const under = (folder: string) => (id: string) => id.startsWith(resolve(pagesDir, folder) + sep);

export const DEFAULT_SERVICE_ROOT = "http://127.0.0.1:3100/parsolet";

export default defineConfig({
  root: pagesDir,
  base: "/",
  publicDir: "public",
  define: {
    __PARSOLET_SERVICE_ROOT__: JSON.stringify(process.env.PARSOLET_SERVICE_ROOT || DEFAULT_SERVICE_ROOT),
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // WebKitGTK supports <link rel="modulepreload"> natively.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      // The key names the page script's chunk; the document keeps its own file name.
      input: {
        main: resolve(pagesDir, "index.html"),
        login: resolve(pagesDir, "login.html"),
        recharge: resolve(pagesDir, "recharge.html"),
        settings: resolve(pagesDir, "settings.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        // shared/theme.css is the pages' common sheet and is published as "index", beside the
        // runtime chunk of the same name.
        assetFileNames: ({ names }) =>
          names.includes("theme.css") ? "assets/index-[hash:8][extname]" : "assets/[name]-[hash:8][extname]",
        codeSplitting: {
          groups: [
            { name: "index", test: /[\\/]node_modules[\\/]preact[\\/]/, priority: 4 },
            // The client cache and settings store: its own chunk, shared by the main and settings pages.
            {
              name: "settings",
              test: (id: string) => id === resolve(pagesDir, "platform/store.ts"),
              priority: 3,
              // The module alone: what it imports stays in the platform chunk.
              includeDependenciesRecursively: false,
            },
            { name: "platform", test: under("platform"), priority: 2 },
            // The shared components and the pages' common start-up.
            { name: "ui", test: (id: string) => under("shared")(id) && /\.tsx?$/.test(id), priority: 1 },
          ],
        },
      },
    },
  },
});
