// What the page's tests share: tessaport-server and the command line as child
// processes, headless Chromium through puppeteer-core, and temporary folders.
// Everything started for a test is stopped after it (t.after), also when it
// fails. CTest names the programs: TESSAPORT_SERVER and TESSAPORT_CLI.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'ui', 'web');
// The page's own pinned packages; CTest runs the tests from the build folder.
const puppeteer = createRequire(join(webDir, 'package.json'))('puppeteer-core');

export const chromiumPath = process.env.TESSAPORT_CHROMIUM || '/usr/bin/chromium';

function programPath(variable) {
  const path = process.env[variable];
  if (!path) {
    throw new Error(`${variable} is not set: run the test through ctest`);
  }
  return path;
}

// A temporary folder, removed after the test.
export async function tempFolder(t, prefix = 'tessaport-web-') {
  const folder = await mkdtemp(join(tmpdir(), prefix));
  t.after(() => rm(folder, { recursive: true, force: true }));
  return folder;
}

// A running program whose output is kept line by line.
export class ChildProgram {
  #child;
  #exit;
  #waiters = new Set();
  #pending = { stdout: '', stderr: '' };

  constructor(name, file, args, options = {}) {
    this.name = name;
    this.lines = [];
    this.stderrLines = [];
    this.#child = spawn(file, args, { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
    this.#exit = new Promise((resolve) => {
      this.#child.on('error', (error) => resolve({ code: null, signal: null, error }));
      this.#child.on('close', (code, signal) => {
        // A last line without its newline.
        for (const stream of ['stdout', 'stderr']) {
          if (this.#pending[stream] !== '') {
            this.#take(stream, '\n');
          }
        }
        resolve({ code, signal });
      });
    });
    for (const stream of ['stdout', 'stderr']) {
      this.#child[stream].setEncoding('utf8');
      this.#child[stream].on('data', (text) => this.#take(stream, text));
    }
  }

  get stdin() {
    return this.#child.stdin;
  }

  get output() {
    let log = '';
    if (this.logFile && existsSync(this.logFile)) {
      log = `\n${this.name} debug log (end):\n${readFileSync(this.logFile, 'utf8').split('\n').slice(-60).join('\n')}`;
    }
    return `${this.name} stdout:\n${this.lines.join('\n')}\n${this.name} stderr:\n${this.stderrLines.join('\n')}${log}`;
  }

  // Progress may rewrite its line with a carriage return: each version counts as a line.
  #take(stream, text) {
    const pieces = (this.#pending[stream] + text).split(/\r?\n|\r/);
    this.#pending[stream] = pieces.pop();
    (stream === 'stdout' ? this.lines : this.stderrLines).push(...pieces);
    this.#notify();
  }

  #notify() {
    for (const waiter of this.#waiters) {
      waiter();
    }
  }

  // Resolves with the first stdout line's match of `pattern`; fails the test
  // when the program ends or `timeoutMs` passes first.
  waitForLine(pattern, timeoutMs = 60_000) {
    return new Promise((resolve, reject) => {
      let exited = false;
      const check = () => {
        for (const line of this.lines) {
          const match = line.match(pattern);
          if (match) {
            finish();
            resolve(match);
            return;
          }
        }
        if (exited) {
          finish();
          reject(new Error(`${this.name} ended without printing ${pattern}\n${this.output}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`${this.name} did not print ${pattern} within ${timeoutMs} ms\n${this.output}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        this.#waiters.delete(check);
      };
      this.#exit.then(() => {
        exited = true;
        check();
      });
      this.#waiters.add(check);
      check();
    });
  }

  // Resolves with { code, signal }; past `timeoutMs` the program is killed and the test fails.
  async waitForExit(timeoutMs = 120_000) {
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve('late'), timeoutMs);
    });
    const outcome = await Promise.race([this.#exit, late]);
    clearTimeout(timer);
    if (outcome === 'late') {
      await this.stop();
      throw new Error(`${this.name} did not end within ${timeoutMs} ms\n${this.output}`);
    }
    if (outcome.error) {
      throw new Error(`${this.name} could not start: ${outcome.error.message}`);
    }
    return outcome;
  }

  // Asks the program to end, kills it if it does not, and waits for it.
  async stop(graceMs = 5_000) {
    if (this.#child.exitCode === null && this.#child.signalCode === null) {
      this.#child.kill('SIGTERM');
      const timer = setTimeout(() => this.#child.kill('SIGKILL'), graceMs);
      await this.#exit;
      clearTimeout(timer);
    }
    return this.#exit;
  }
}

// tessaport-server on a free loopback port; resolves with its URL ("http://127.0.0.1:PORT/").
export async function startServer(t, extraArgs = []) {
  const server = new ChildProgram('tessaport-server', programPath('TESSAPORT_SERVER'), [
    '--listen',
    '127.0.0.1:0',
    ...extraArgs,
  ]);
  t.after(() => server.stop());
  const [, url] = await server.waitForLine(/^listening on (\S+)/, 30_000);
  return { server, url };
}

// The command line with its own home and runtime folder, through the server at
// `apiUrl`; `cwd` defaults to a fresh folder. Stopped after the test.
export async function runCli(t, args, { apiUrl, cwd, env = {} } = {}) {
  const base = await tempFolder(t, 'tessaport-cli-');
  const home = join(base, 'home');
  const runtime = join(base, 'run');
  await mkdir(home);
  await mkdir(runtime, { mode: 0o700 });
  const program = new ChildProgram('tessaport', programPath('TESSAPORT_CLI'), args, {
    cwd: cwd ?? base,
    env: {
      ...process.env,
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      TESSAPORT_API_URL: apiUrl ?? '',
      // Shown with the output when a test fails.
      TESSAPORT_LOG: join(base, 'debug.log'),
      ...env,
    },
  });
  program.logFile = env.TESSAPORT_LOG ?? join(base, 'debug.log');
  t.after(() => program.stop());
  return program;
}

// Headless Chromium, closed after the test.
export async function launchBrowser(t) {
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless=new',
      // CI runs as root, where Chromium's sandbox cannot start.
      '--no-sandbox',
      // Host candidates as plain addresses rather than mDNS names. Without
      // this, now and then two pages (or a page and a sender) never met
      // within the tests' time; with it, every run here met.
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ],
  });
  t.after(() => browser.close());
  return browser;
}

// A new tab at `url`. `problems` collects console errors, uncaught errors,
// failed requests and the page's Content-Security-Policy violations.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  // Runs before the page's own script; injected scripts are not subject to its policy.
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} by ${event.blockedURI || 'inline'}`);
    });
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

// The page's own ends: its outcome and what it says.
export async function pageOutcome(page, timeout = 120_000) {
  await page.waitForFunction(() => ['success', 'failed'].includes(document.body.dataset.state), { timeout });
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    status: document.getElementById('status').textContent,
    check: document.getElementById('check-words').textContent,
    text: document.getElementById('text-output').value,
  }));
}

// Picks what to send, presses Send and resolves with the code the page shows.
export async function pageSends(page, { files = [], folder, text }) {
  if (files.length > 0) await (await page.$('#file-input')).uploadFile(...files);
  if (folder) await (await page.$('#folder-input')).uploadFile(folder);
  if (text) await page.type('#text-input', text);
  await page.click('#send-button');
  const code = await page.waitForFunction(() => {
    const shown = document.getElementById('code-output').textContent;
    return /^\d{6}$/.test(shown) && shown;
  });
  return code.jsonValue();
}

export async function pageReceives(page, code) {
  await page.type('#code-input', code);
  await page.click('#receive-form button[type=submit]');
}
