// Makes the one self-contained page that tessaport-server serves at "/":
// page/main.js bundled with its imports, page/page.css, both inline in
// page/index.html. Writes OUTDIR/page.html and OUTDIR/web_page.cpp, which
// holds the page and the Content-Security-Policy that allows exactly its
// inline script and style.
//
//   node bundle.mjs OUTDIR
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pageDir = join(here, 'page');

function fail(message) {
  console.error(`bundle.mjs: ${message}`);
  process.exit(1);
}

const outDir = process.argv[2];
if (!outDir || process.argv.length !== 3) {
  fail('usage: node bundle.mjs OUTDIR');
}

// A lock file changed since the last install would otherwise bundle
// whatever old versions node_modules still holds.
const pinned = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).devDependencies;
for (const [name, version] of Object.entries(pinned)) {
  let installed;
  try {
    installed = JSON.parse(readFileSync(join(here, 'node_modules', name, 'package.json'), 'utf8')).version;
  } catch {
    installed = 'none';
  }
  if (installed !== version) {
    fail(`${name} ${version} is pinned but ${installed} is installed; run scripts/install-deps`);
  }
}

const { build } = await import('esbuild');

const bundled = await build({
  entryPoints: [join(pageDir, 'main.js')],
  absWorkingDir: here,
  bundle: true,
  format: 'iife',
  minify: true,
  target: 'es2020',
  platform: 'browser',
  write: false,
  logLevel: 'warning',
});
const script = bundled.outputFiles[0].text;
const style = readFileSync(join(pageDir, 'page.css'), 'utf8');
const template = readFileSync(join(pageDir, 'index.html'), 'utf8');

// Text that would end the element early, or switch the HTML parser into its
// escaped script states, breaks the page in ways no test of the script sees.
for (const [what, text, closing] of [
  ['script', script, /<\/script|<!--/i],
  ['style', style, /<\/style/i],
]) {
  if (closing.test(text)) {
    fail(`the inline ${what} contains ${text.match(closing)[0]}`);
  }
}

function inline(html, placeholder, element) {
  const pieces = html.split(placeholder);
  if (pieces.length !== 2) {
    fail(`index.html must hold ${placeholder} exactly once`);
  }
  // Joined, not replace(): the bundle may hold "$&" and the like.
  return pieces.join(element);
}

const page = inline(
  inline(template, '<!-- style -->', `<style>${style}</style>`),
  '<!-- script -->',
  `<script>${script}</script>`,
);

const hashOf = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const policy = [
  "default-src 'none'",
  `script-src ${hashOf(script)}`,
  `style-src ${hashOf(style)}`,
  "connect-src 'self' ws: wss: blob:",
  "img-src 'self' data: blob:",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

// Every byte spelled so that the compiler reads it back unchanged and warns of
// nothing ("??(" would be a trigraph to its warnings): printable ASCII as
// itself, the rest as escapes (octal ones of three digits, which end there
// whatever follows).
function cppLiteral(text) {
  const bytes = Buffer.from(text, 'utf8');
  const lines = [];
  let line = '';
  for (const byte of bytes) {
    if (byte === 0x5c || byte === 0x22 || byte === 0x3f) {
      line += `\\${String.fromCharCode(byte)}`;
    } else if (byte === 0x0a) {
      line += '\\n';
    } else if (byte >= 0x20 && byte < 0x7f) {
      line += String.fromCharCode(byte);
    } else {
      line += `\\${byte.toString(8).padStart(3, '0')}`;
    }
    if (byte === 0x0a || line.length >= 100) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line !== '' || lines.length === 0) {
    lines.push(`"${line}"`);
  }
  return { text: lines.join('\n    '), size: bytes.length };
}

const pageLiteral = cppLiteral(page);
const policyLiteral = cppLiteral(policy);
const source = `// Made by src/ui/web/bundle.mjs from src/ui/web/page/ at build time.
#include "server/web_page.hpp"

namespace tessaport {
namespace {

// The page is one literal, longer than the least the standard asks compilers to take.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
constexpr char page[] =
    ${pageLiteral.text};
#pragma GCC diagnostic pop
static_assert(sizeof(page) == ${pageLiteral.size} + 1);

constexpr char policy[] =
    ${policyLiteral.text};

} // namespace

std::string_view webPage()
{
    return {page, sizeof(page) - 1};
}

std::string_view webPageSecurityPolicy()
{
    return {policy, sizeof(policy) - 1};
}

} // namespace tessaport
`;

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'page.html'), page);
writeFileSync(join(outDir, 'web_page.cpp'), source);
