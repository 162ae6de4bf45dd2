// Bundles the front end into the directory that the program's embedded asset
// table is made from, and bundles the shell's injected global script beside it.
//
//   node web/build.mjs --out <dir> [--global-api <file>] [--plinkor <dir>]
//
// The community page runs from single files rather than a bundle, and it
// imports the modules it shares with the main page from the shared/ folder
// beside its own; both folders keep their places below the output directory,
// so that the page's relative imports reach the same files there as in the
// source tree.
//
// The file names below the output directory are the keys of the asset table,
// which the shell and the pages address literally, so they are fixed here
// rather than derived from content hashes.
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { scopeInterfaceStyleText } from './src/navigation/scoped_styles.js';

const webDir = dirname(fileURLToPath(import.meta.url));
const repoDir = resolve(webDir, '..');

export const MAIN_SCRIPT = 'assets/index-6YrpF7RA.js';
export const MAIN_STYLESHEET = 'assets/index-Ch2zjdke.css';
export const WINDOW_MODULE = 'assets/window-Df5nU_i-.js';

// WebKitGTK 2.50 runs current JavaScript and CSS; this only keeps esbuild from
// lowering syntax the engine already has.
const TARGET = ['safari17'];

// What a previous build leaves at the top of the output directory. Anything
// else there means the directory is not ours, and it is not cleared.
const OWN_TOP_LEVEL = new Set(['index.html', 'assets', 'plinkor', 'shared']);

async function loadEsbuild() {
  try {
    return await import('esbuild');
  } catch (error) {
    throw new Error(
      `esbuild is not installed in ${join(webDir, 'node_modules')} (${error.message}); run scripts/setup`,
    );
  }
}

function clearOutput(out) {
  if (!existsSync(out)) return;
  if (!statSync(out).isDirectory()) throw new Error(`output path is not a directory: ${out}`);
  const foreign = readdirSync(out).filter((name) => !OWN_TOP_LEVEL.has(name));
  if (foreign.length > 0) {
    throw new Error(`refusing to clear ${out}: it holds files that no build wrote (${foreign.join(', ')})`);
  }
  // Stale files would otherwise end up in the asset table.
  rmSync(out, { recursive: true, force: true });
}

function copyTree(from, to) {
  for (const entry of readdirSync(from, { withFileTypes: true })) {
    const source = join(from, entry.name);
    const target = join(to, entry.name);
    const stat = statSync(source);
    if (stat.isDirectory()) {
      copyTree(source, target);
    } else if (stat.isFile()) {
      mkdirSync(to, { recursive: true });
      copyFileSync(source, target);
    }
  }
}

function writeOutputs(esbuildResult, out, expected) {
  const written = esbuildResult.outputFiles.map((file) => relative(out, file.path).split(sep).join('/'));
  const unexpected = written.filter((name) => !expected.includes(name));
  const missing = expected.filter((name) => !written.includes(name));
  // An import of a stylesheet, image or font from a script would make esbuild
  // emit extra files under names the asset table does not know.
  if (unexpected.length > 0 || missing.length > 0) {
    throw new Error(
      `bundler wrote unexpected files [${unexpected.join(', ')}] or missed [${missing.join(', ')}]`,
    );
  }
  for (const file of esbuildResult.outputFiles) {
    mkdirSync(dirname(file.path), { recursive: true });
    writeFileSync(file.path, file.contents);
  }
}

export async function build({
  out,
  globalApi,
  plinkor = join(webDir, 'plinkor'),
  shared = join(dirname(plinkor), 'shared'),
}) {
  const esbuild = await loadEsbuild();
  out = resolve(out);
  globalApi = resolve(globalApi ?? join(dirname(out), 'global_api.js'));
  if (globalApi.startsWith(out + sep)) {
    throw new Error('the global script must be written outside the output directory');
  }

  const common = {
    absWorkingDir: webDir,
    bundle: true,
    minify: true,
    write: false,
    target: TARGET,
    logLevel: 'silent',
    // Small images and fonts referenced from the stylesheet travel inside it,
    // so the set of files (the asset table's keys) stays fixed.
    loader: { '.png': 'dataurl', '.svg': 'dataurl', '.woff': 'dataurl', '.woff2': 'dataurl' },
  };

  const [modules, stylesheet, global] = await Promise.all([
    esbuild.build({
      ...common,
      entryPoints: [
        { in: 'src/main.js', out: MAIN_SCRIPT.replace(/\.js$/, '') },
        { in: 'src/window.js', out: WINDOW_MODULE.replace(/\.js$/, '') },
      ],
      outdir: out,
      format: 'esm',
    }),
    esbuild.build({
      ...common,
      entryPoints: [{ in: 'src/styles.css', out: MAIN_STYLESHEET.replace(/\.css$/, '') }],
      outdir: out,
    }),
    esbuild.build({
      ...common,
      entryPoints: [join(repoDir, 'src/shell/js/global_api.js')],
      outfile: globalApi,
      format: 'iife',
    }),
  ]);

  clearOutput(out);
  mkdirSync(out, { recursive: true });
  writeOutputs(modules, out, [MAIN_SCRIPT, WINDOW_MODULE]);
  const [sheet] = stylesheet.outputFiles;
  writeOutputs(
    { outputFiles: [{ path: sheet.path, contents: Buffer.from(scopeInterfaceStyleText(sheet.text)) }] },
    out,
    [MAIN_STYLESHEET],
  );
  copyFileSync(join(webDir, 'index.html'), join(out, 'index.html'));
  if (existsSync(plinkor)) {
    copyTree(plinkor, join(out, 'plinkor'));
    if (existsSync(shared)) copyTree(shared, join(out, 'shared'));
  }

  mkdirSync(dirname(globalApi), { recursive: true });
  writeFileSync(globalApi, global.outputFiles[0].contents);
  return { out, globalApi };
}

async function main() {
  const { values } = parseArgs({
    options: {
      out: { type: 'string' },
      'global-api': { type: 'string' },
      plinkor: { type: 'string' },
    },
  });
  if (!values.out) throw new Error('usage: node build.mjs --out <dir> [--global-api <file>] [--plinkor <dir>]');
  await build({ out: values.out, globalApi: values['global-api'], plinkor: values.plinkor });
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main().catch((error) => {
    console.error(`[web build] ${error.message}`);
    process.exit(1);
  });
}
