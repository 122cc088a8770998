// Builds the page bundle into the folder named on the command line (default: pages/dist), which is
// emptied first. The host compiles every file of that folder into its asset table, keyed by path.
//
//   node pages/scripts/build.mjs <outDir>
//
// PARSOLET_SERVICE_ROOT, when set, is the service root the pages are built for (see vite.config.ts).

import { copyFile, mkdir, readdir, rm } from "node:fs/promises";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const pagesDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = resolve(process.argv[2] ?? join(pagesDir, "dist"));

// The bundle, file by file; anything else in the output is a build mistake.
const exact = (path) => new RegExp(`^${path.replaceAll(".", "\\.")}$`);
const hashed = (name, ext) => new RegExp(`^assets/${name}-[A-Za-z0-9_-]{8}\\.${ext}$`);
const EXPECTED = [
  ...["index.html", "login.html", "recharge.html", "settings.html", "trigger.html"].map(exact),
  ...["render/index.html", "render/render.js", "render/render.css"].map(exact),
  ...["app-icon.png", "wechat-qr.png"].map(exact),
  // "settings" twice: the settings page's script and the client cache and settings module.
  ...["main", "login", "recharge", "settings", "settings", "platform", "ui", "index"].map((name) => hashed(name, "js")),
  hashed("index", "css"),
];

async function listFiles(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)).split(sep).join("/"))
    .sort();
}

function checkBundle(files) {
  const unexpected = files.filter((file) => !EXPECTED.some((pattern) => pattern.test(file)));
  const missing = EXPECTED.filter((pattern) => !files.some((file) => pattern.test(file)));
  const problems = [
    ...unexpected.map((file) => `unexpected file ${file}`),
    ...missing.map((pattern) => `missing a file matching ${pattern.source}`),
  ];
  // Some names (such as "settings") are expected twice, so the count matters as well.
  if (files.length !== EXPECTED.length && problems.length === 0) {
    problems.push(`${files.length} files where ${EXPECTED.length} are expected`);
  }
  return problems;
}

if (pagesDir === outDir || pagesDir.startsWith(outDir + sep) || outDir === sep) {
  console.error(`build.mjs: refusing to empty ${outDir}, which holds the page sources`);
  process.exit(2);
}

await rm(outDir, { recursive: true, force: true });
await mkdir(outDir, { recursive: true });

// The module pages, the shared chunks and the pictures of public/.
await build({
  configFile: join(pagesDir, "vite.config.ts"),
  logLevel: "warn",
  build: { outDir, emptyOutDir: false },
});

// The panel page: one classic script and one sheet, unhashed, sharing nothing with the other pages.
await build({
  configFile: false,
  root: pagesDir,
  publicDir: false,
  logLevel: "warn",
  build: {
    outDir: join(outDir, "render"),
    emptyOutDir: false,
    copyPublicDir: false,
    sourcemap: false,
    lib: {
      entry: join(pagesDir, "render", "render.ts"),
      formats: ["iife"],
      name: "ParsoletPanel", // required for iife; the script exports nothing, so no global is made
      fileName: () => "render.js",
      cssFileName: "render",
    },
  },
});

// The plain documents, as written.
await copyFile(join(pagesDir, "render", "index.html"), join(outDir, "render", "index.html"));
await copyFile(join(pagesDir, "trigger", "trigger.html"), join(outDir, "trigger.html"));

const files = await listFiles(outDir);
const problems = checkBundle(files);
if (problems.length > 0) {
  console.error(`build.mjs: the bundle in ${outDir} is not as expected:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`pages: ${files.length} files in ${outDir}`);
