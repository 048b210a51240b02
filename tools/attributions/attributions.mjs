// Writes the attribution list of the About tab: the software of other authors that the build
// ships, as one JSON array of {name, version, ecosystem, license, url}.
//
//   node tools/attributions/attributions.mjs [--out FILE] [--prebuilt DIR]
//
// Entries, in this order and each group sorted by name:
// - "npm": the front end's runtime packages from frontend/package-lock.json (development-only
//   packages left out), with the licence of the lock file and the source page of the installed
//   package (its repository or home page, else its npm page);
// - "debian": the Debian libraries the program links: the runtime packages built from the
//   same source as each library package of scripts/debian-packages.txt (the -dev packages
//   name them), followed through their runtime library dependencies, with the licence of the
//   package's /usr/share/doc/PACKAGE/copyright file and the project's home page; build tools
//   and test-only libraries are not shipped and left out;
// - "prebuilt": the pinned prebuilt libraries of scripts/prebuilt.txt, with the licence of
//   their unpacked folder under build/prebuilt (--prebuilt);
// - "font": font files the front end ships (frontend/public and frontend/src) and the display
//   fonts compiled into the program (src/assets/fonts).
// A page is given only where the editor can open it: on one of the source hosts below; an
// entry without one has an empty url and is listed without a link.
// FILE defaults to frontend/src/help/about/attributions.json; it is rewritten only when its
// content changes, through a temporary file renamed into place.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const outFile = resolve(option('--out', join(repo, 'frontend/src/help/about/attributions.json')));
const prebuiltDir = resolve(option('--prebuilt', join(repo, 'build/prebuilt')));

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// The code-hosting and registry sites the editor's opener admits for the source pages of
// these entries (src/appconfig/opener_scope.cpp): a page elsewhere could not be opened.
const SOURCE_HOSTS = new Set(['codeberg.org', 'npmjs.com', 'github.com', 'gitlab.com', 'gitlab.freedesktop.org', 'gitlab.gnome.org']);

/** The first of `candidates` that is an https page on a source host, or '' (no link). */
function sourcePage(candidates) {
  for (const candidate of candidates) {
    if (typeof candidate !== 'string' || !candidate.startsWith('https://')) continue;
    let url;
    try {
      url = new URL(candidate);
    } catch {
      continue;
    }
    if (SOURCE_HOSTS.has(url.hostname) && !url.port && !url.username && !url.password) return url.href;
  }
  return '';
}
const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

function repositoryUrl(repository) {
  const raw = typeof repository === 'string' ? repository : repository?.url;
  if (!raw) return '';
  let url = raw.replace(/^git\+/, '').replace(/\.git$/, '');
  url = url.replace(/^git@github\.com:/, 'https://github.com/').replace(/^git:\/\//, 'https://');
  if (/^github:/.test(url)) url = `https://github.com/${url.slice(7)}`;
  if (/^[\w.-]+\/[\w.-]+$/.test(url)) url = `https://github.com/${url}`;
  return url.startsWith('https://') ? url : '';
}

function licenseText(value) {
  if (!value) return '';
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return value.map(licenseText).filter(Boolean).join(' OR ');
  return value.type ?? '';
}

function npmEntries() {
  const frontend = join(repo, 'frontend');
  const lock = readJson(join(frontend, 'package-lock.json'));
  const out = [];
  for (const [path, pkg] of Object.entries(lock.packages ?? {})) {
    if (!path || pkg.dev || pkg.devOptional || pkg.link) continue;
    const name = pkg.name ?? path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    // The package's source, else its registry page.
    const candidates = [];
    let license = licenseText(pkg.license);
    const manifest = join(frontend, path, 'package.json');
    if (existsSync(manifest)) {
      const m = readJson(manifest);
      candidates.push(repositoryUrl(m.repository), m.homepage);
      license ||= licenseText(m.license);
    }
    const url = sourcePage([...candidates, `https://npmjs.com/package/${name}`]);
    out.push({ name, version: pkg.version ?? '', ecosystem: 'npm', license: license || 'See package', url });
  }
  // A package present at several paths (nested versions) is listed once per version.
  const seen = new Set();
  return out.sort(byName).filter((e) => {
    const key = `${e.name}@${e.version}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// Library packages of the list that are used at build or test time only.
const NOT_SHIPPED = /^(libgtest|libgmock|libbenchmark|libclang-rt)|-tools$|-doc$|-bin$/;
const isLibrary = (name) => name.startsWith('lib') && !NOT_SHIPPED.test(name);

function installedPackages() {
  const format = '${Package}\\t${Version}\\t${source:Package}\\t${Pre-Depends}, ${Depends}\\t${Homepage}\\t${db:Status-Abbrev}\\n';
  const text = execFileSync('dpkg-query', ['-W', '-f', format], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const packages = new Map();
  for (const line of text.split('\n')) {
    const [name, version, source, depends, homepage, status] = line.split('\t');
    if (!name || !status?.startsWith('ii')) continue;
    // Alternatives: the first one installed stands for the dependency.
    const deps = depends
      .split(',')
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => d.split('|').map((a) => a.trim().split(/[\s(:]/)[0]));
    packages.set(name.split(':')[0], { name: name.split(':')[0], version, source, deps, homepage });
  }
  return packages;
}

function copyrightLicense(pkg) {
  const path = `/usr/share/doc/${pkg}/copyright`;
  if (!existsSync(path)) return '';
  const text = readFileSync(path, 'latin1');
  // DEP-5: the licence of the paragraph for all files, else the first one named.
  const paragraphs = text.split(/\n\s*\n/);
  const all = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p));
  const line = (all && /^License:\s*(.+)$/m.exec(all)) || /^License:\s*(.+)$/m.exec(text);
  if (line && line[1].trim().length <= 60 && !/[,.]$/.test(line[1].trim())) return line[1].trim();
  const known = [
    [/GNU LESSER GENERAL PUBLIC LICENSE|GNU Lesser General Public/i, 'LGPL'],
    [/GNU GENERAL PUBLIC LICENSE|GNU General Public License/i, 'GPL'],
    [/Apache License/i, 'Apache-2.0'],
    [/Mozilla Public License/i, 'MPL'],
    [/Permission is hereby granted, free of charge/i, 'MIT'],
    [/Redistribution and use in source and binary forms/i, 'BSD'],
  ];
  for (const [pattern, name] of known) if (pattern.test(text)) return name;
  return 'See copyright file';
}

function debianEntries() {
  let packages;
  try {
    packages = installedPackages();
  } catch {
    return null;
  }
  const listed = readFileSync(join(repo, 'scripts/debian-packages.txt'), 'utf8')
    .split('\n')
    .map((l) => l.replace(/#.*/, '').trim())
    .filter((l) => l && isLibrary(l));
  const runtime = new Set();
  const queue = [];
  const add = (name) => {
    const p = packages.get(name);
    if (!p || runtime.has(name) || name.endsWith('-dev') || !isLibrary(name)) return;
    runtime.add(name);
    queue.push(p);
  };
  for (const name of listed) {
    const p = packages.get(name);
    if (!p) continue;
    if (!name.endsWith('-dev')) add(name);
    // A development package names the runtime packages of its own source.
    for (const alternatives of p.deps) {
      const dep = packages.get(alternatives.find((a) => packages.has(a)) ?? '');
      if (dep && dep.source.split(' ')[0] === p.source.split(' ')[0]) add(dep.name);
    }
    // A header-only library ships in the program itself: its development package stands for it.
    if (name.endsWith('-dev') && ![...p.deps].some((alts) => alts.some((a) => packages.get(a)?.source === p.source && !a.endsWith('-dev')))) {
      runtime.add(name);
    }
  }
  while (queue.length) {
    const p = queue.shift();
    for (const alternatives of p.deps) add(alternatives.find((a) => packages.has(a)) ?? '');
  }
  return [...runtime]
    .map((name) => {
      const p = packages.get(name);
      // The project's home page when it is on a source host; no link otherwise.
      const url = sourcePage([p.homepage?.replace(/^http:/, 'https:')]);
      return { name, version: p.version, ecosystem: 'debian', license: copyrightLicense(name), url };
    })
    .sort(byName);
}

function prebuiltEntries() {
  const lines = readFileSync(join(repo, 'scripts/prebuilt.txt'), 'utf8')
    .split('\n')
    .map((l) => l.replace(/#.*/, '').trim())
    .filter(Boolean);
  return lines
    .map((line) => {
      const [name, version] = line.split(/\s+/);
      const folder = join(prebuiltDir, `${name}-${version}`);
      let license = '';
      const candidates = [];
      if (existsSync(join(folder, 'package.json'))) {
        const m = readJson(join(folder, 'package.json'));
        license = licenseText(m.license);
        candidates.push(repositoryUrl(m.repository), m.homepage, m.documentationUrl);
      }
      const url = sourcePage([...candidates, `https://npmjs.com/package/${name}`]);
      if (!license && existsSync(join(folder, 'LICENSE'))) {
        const head = readFileSync(join(folder, 'LICENSE'), 'utf8').slice(0, 400);
        if (/MIT License/i.test(head)) license = 'MIT';
        else if (/Apache License/i.test(head) && /Version 2\.0/.test(head)) license = 'Apache-2.0';
      }
      return { name, version, ecosystem: 'prebuilt', license: license || 'See package', url };
    })
    .sort(byName);
}

function fontEntries() {
  const found = [];
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (['.ttf', '.otf', '.woff', '.woff2'].includes(extname(name).toLowerCase())) found.push(path);
    }
  };
  walk(join(repo, 'frontend/public'));
  walk(join(repo, 'frontend/src'));
  const pageFonts = found.map((path) => ({ name: basename(path, extname(path)), version: '', ecosystem: 'font', license: 'See font file', url: 'https://quorvane.app/' }));
  // The display fonts compiled into the program, each with its SIL Open Font License beside it
  // (STEM-OFL.txt for STEM-Regular.ttf).
  const nativeDir = join(repo, 'src/assets/fonts');
  const nativeFonts = existsSync(nativeDir)
    ? readdirSync(nativeDir)
        .filter((name) => extname(name).toLowerCase() === '.ttf')
        .map((name) => {
          const licence = join(nativeDir, `${basename(name, extname(name)).replace(/-Regular$/, '')}-OFL.txt`);
          const ofl = existsSync(licence) && readFileSync(licence, 'utf8').includes('SIL OPEN FONT LICENSE Version 1.1');
          return { name: basename(name, extname(name)), version: '', ecosystem: 'font', license: ofl ? 'OFL-1.1' : 'See font file', url: '' };
        })
    : [];
  return [...pageFonts, ...nativeFonts].sort(byName);
}

const debian = debianEntries();
if (debian === null && existsSync(outFile)) {
  // Without a package database (not a Debian machine) the committed list stays as it is.
  console.log(`attributions: no dpkg here, ${outFile} kept`);
  process.exit(0);
}
const entries = [...npmEntries(), ...(debian ?? []), ...prebuiltEntries(), ...fontEntries()];
const text = `${JSON.stringify(entries, null, 1)}\n`;
if (existsSync(outFile) && readFileSync(outFile, 'utf8') === text) process.exit(0);
const temp = `${outFile}.tmp-${process.pid}`;
writeFileSync(temp, text);
renameSync(temp, outFile);
console.log(`attributions: ${entries.length} entries written to ${outFile}`);
