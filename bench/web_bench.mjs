#!/usr/bin/env node
// The web page's throughput on loopback through tessaport-server, next to the
// command line's for the same file: page to command line, command line to
// page (into the browser's private files), command line to command line.
// Prints key=value lines: page_send_mb_s, page_receive_mb_s,
// page_peak_memory_mb (the peak resident size of the receiving page's
// renderer), cli_mb_s, bytes_equal.
//
//   node bench/web_bench.mjs [--size-mib N]   (default 1024; build first)
import { createHash, randomFillSync } from 'node:crypto';
import { closeSync, createReadStream, openSync, readFileSync, readdirSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
process.env.TESSAPORT_SERVER ??= join(root, 'build/server/tessaport-server');
process.env.TESSAPORT_CLI ??= join(root, 'build/host/tessaport');
const { launchBrowser, pageSends, runCli, startServer, tempFolder } = await import('../tests/web/harness.mjs');

const args = process.argv.slice(2);
let sizeMib = 1024;
if (args[0] === '--size-mib' && /^[1-9][0-9]*$/.test(args[1] ?? '')) sizeMib = Number(args[1]);
else if (args.length > 0) {
  console.error('usage: node bench/web_bench.mjs [--size-mib N]');
  process.exit(2);
}
const size = sizeMib * 1024 * 1024;

// The harness ties what it starts to a test; here to one measurement.
function scope() {
  const cleanups = [];
  return {
    after: (cleanup) => cleanups.push(cleanup),
    close: async () => {
      for (const cleanup of cleanups.reverse()) await cleanup();
    },
  };
}

async function fileDigest(path) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest('hex');
}

const mbPerS = (seconds) => (size / 1e6 / seconds).toFixed(1);

// The peak resident size of this browser's renderers, in MB (one page, one
// renderer); they descend from the browser through its zygote.
function rendererPeakMb(browser) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      parents.set(pid, /^\d+ \(.*\) \S (\d+)/s.exec(readFileSync(`/proc/${pid}/stat`, 'utf8'))[1]);
    } catch {
      // gone meanwhile
    }
  }
  const browserPid = String(browser.process().pid);
  const descends = (pid) => pid !== undefined && pid !== '0' && (pid === browserPid || descends(parents.get(pid)));
  let peak = 0;
  for (const pid of parents.keys()) {
    try {
      if (!descends(parents.get(pid)) || !readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      peak = Math.max(peak, Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024);
    } catch {
      // gone meanwhile
    }
  }
  return peak.toFixed(0);
}

const outer = scope();
try {
  const { url } = await startServer(outer);
  const folder = await tempFolder(outer);
  const source = join(folder, 'big.bin');
  const out = openSync(source, 'w');
  const chunk = Buffer.alloc(64 * 1024 * 1024);
  for (let written = 0; written < size; written += chunk.length) {
    randomFillSync(chunk);
    writeSync(out, chunk, 0, Math.min(chunk.length, size - written));
  }
  closeSync(out);
  const digest = await fileDigest(source);
  const results = {};
  let equal = true;

  // The command line receives the code; its rate, connecting included, and
  // whether its bytes equal the source's.
  const cliReceives = async (run, code) => {
    const download = await tempFolder(run);
    const started = performance.now();
    const receiver = await runCli(run, ['-d', download, code], { apiUrl: url });
    await receiver.waitForExit(3_600_000);
    const rate = mbPerS((performance.now() - started) / 1000);
    equal &&= (await fileDigest(join(download, 'big.bin'))) === digest;
    return rate;
  };

  // Command line to command line.
  {
    const run = scope();
    const sender = await runCli(run, [source], { apiUrl: url });
    results.cli_mb_s = await cliReceives(run, (await sender.waitForLine(/^Code: (\d{6})$/))[1]);
    await run.close();
  }

  // Page to command line.
  {
    const run = scope();
    const page = await (await launchBrowser(run)).newPage();
    await page.goto(url);
    results.page_send_mb_s = await cliReceives(run, await pageSends(page, { files: [source] }));
    await run.close();
  }

  // Command line to page: the page checks the item against the sender's
  // checksum before it reports success.
  {
    const run = scope();
    const sender = await runCli(run, [source], { apiUrl: url });
    const code = (await sender.waitForLine(/^Code: (\d{6})$/))[1];
    const browser = await launchBrowser(run);
    const page = await browser.newPage();
    const started = performance.now();
    await page.goto(`${url}#${code}`);
    await page.waitForFunction(() => ['success', 'failed'].includes(document.body.dataset.state), {
      timeout: 3_600_000,
      polling: 100,
    });
    results.page_receive_mb_s = mbPerS((performance.now() - started) / 1000);
    equal &&= (await page.evaluate(() => document.body.dataset.state)) === 'success';
    results.page_peak_memory_mb = rendererPeakMb(browser);
    await run.close();
  }

  for (const key of ['page_send_mb_s', 'page_receive_mb_s', 'page_peak_memory_mb', 'cli_mb_s']) {
    console.log(`${key}=${results[key]}`);
  }
  console.log(`bytes_equal=${equal}`);
  process.exitCode = equal ? 0 : 1;
} finally {
  await outer.close();
}
