// Transfers between the page in Chromium and the command line through
// tessaport-server, and between two pages: equal bytes, the same check on
// both ends, and the failures a user meets.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  launchBrowser,
  openPage,
  pageOutcome,
  pageReceives,
  pageSends,
  runCli,
  startServer,
  tempFolder,
} from './harness.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function setUp(t) {
  const { url } = await startServer(t);
  const browser = await launchBrowser(t);
  return { url, browser };
}

// Every file the page received into its private files: relative path → SHA-256.
function privateFiles(page) {
  return page.evaluate(async () => {
    const found = {};
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'directory') await walk(handle, `${prefix}${name}/`);
        else {
          const bytes = await (await handle.getFile()).arrayBuffer();
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
          found[`${prefix}${name}`] = Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
        }
      }
    };
    // One folder per transfer; its name is the page's own.
    for await (const [, handle] of (await navigator.storage.getDirectory()).entries()) await walk(handle, '');
    return found;
  });
}

test('page to command line: a file with an odd name and a text', async (t) => {
  const { url, browser } = await setUp(t);
  const source = await tempFolder(t);
  const bytes = randomBytes(3 * 1024 * 1024 + 5);
  const file = join(source, 'a file; with "odd" name.bin');
  await writeFile(file, bytes);
  const { page } = await openPage(browser, url);

  const code = await pageSends(page, { files: [file], text: 'héllo ✓ from a page' });
  const download = await tempFolder(t);
  const receiver = await runCli(t, ['-d', download, code], { apiUrl: url });
  const check = (await receiver.waitForLine(/^Check: (\d{4} \d{4})$/))[1];

  assert.equal((await receiver.waitForExit()).code, 0, receiver.output);
  const outcome = await pageOutcome(page);
  assert.equal(outcome.state, 'success');
  assert.equal(outcome.check, check);
  // Characters other systems refuse in names arrive as "_".
  assert.equal(sha256(await readFile(join(download, 'a file; with _odd_ name.bin'))), sha256(bytes));
  assert.ok(receiver.lines.includes('héllo ✓ from a page'), receiver.output);
});

test('command line to page: a file and a text, each checked by its checksum', async (t) => {
  const { url, browser } = await setUp(t);
  const source = await tempFolder(t);
  const bytes = randomBytes(2 * 1024 * 1024 + 1);
  await writeFile(join(source, 'photo.jpg'), bytes);
  const cases = [
    { args: [join(source, 'photo.jpg')], files: { 'photo.jpg': sha256(bytes) }, text: '' },
    { args: ['-t', 'line one\nline two'], files: {}, text: 'line one\nline two' },
  ];
  for (const { args, files, text } of cases) {
    const sender = await runCli(t, args, { apiUrl: url });
    const code = (await sender.waitForLine(/^Code: (\d{6})$/))[1];
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    // The code in the fragment starts the transfer at once, as a scanned QR code does.
    await page.goto(`${url}#${code}`);

    const outcome = await pageOutcome(page);
    assert.equal(outcome.state, 'success', outcome.status);
    assert.equal((await sender.waitForExit()).code, 0, sender.output);
    assert.ok(sender.lines.includes(`Check: ${outcome.check}`), sender.output);
    assert.equal(outcome.text, text);
    const received = await privateFiles(page);
    assert.deepEqual(received, files);
    await context.close();
  }
});

test('page to page: a folder keeps its relative paths', async (t) => {
  const { url, browser } = await setUp(t);
  const source = await tempFolder(t);
  const folder = join(source, 'Photos');
  await mkdir(join(folder, '2020'), { recursive: true });
  const content = { 'a.txt': Buffer.from('aaa'), '2020/b.bin': randomBytes(700_000), '2020/empty': Buffer.alloc(0) };
  for (const [name, bytes] of Object.entries(content)) await writeFile(join(folder, name), bytes);
  const sending = await (await browser.createBrowserContext()).newPage();
  const receiving = await (await browser.createBrowserContext()).newPage();
  await sending.goto(url);
  await receiving.goto(url);

  const code = await pageSends(sending, { folder });
  await pageReceives(receiving, code);

  const [sent, received] = [await pageOutcome(sending), await pageOutcome(receiving)];
  assert.equal(sent.state, 'success', sent.status);
  assert.equal(received.state, 'success', received.status);
  assert.equal(sent.check, received.check);
  const expected = {};
  for (const [name, bytes] of Object.entries(content)) expected[`Photos/${name}`] = sha256(bytes);
  assert.deepEqual(await privateFiles(receiving), expected);

  // Saved as one zip, the folder keeps its paths.
  await receiving.waitForSelector('#save-all a');
  const [name, zipped] = await receiving.$eval('#save-all a', async (link) => {
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return [link.download, btoa(text)];
  });
  assert.equal(name, 'Photos.zip');
  const zip = join(source, name);
  await writeFile(zip, Buffer.from(zipped, 'base64'));
  execFileSync('unzip', ['-tq', zip]);
  const unzipped = {};
  for (const path of execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).trim().split('\n')) {
    unzipped[path] = sha256(execFileSync('unzip', ['-p', zip, path]));
  }
  assert.deepEqual(unzipped, expected);
});

test('a code nobody holds is refused as invalid', async (t) => {
  const { url, browser } = await setUp(t);
  const { page } = await openPage(browser, url);

  await pageReceives(page, '000000');

  assert.deepEqual(await pageOutcome(page), { state: 'failed', status: 'Invalid code.', check: '', text: '' });
});

// A rendezvous that pairs a page with the holder of another code (here the
// test rewrites the page's join) cannot make the two trust each other.
test('a peer with another code fails the proof and nothing crosses', async (t) => {
  const { url, browser } = await setUp(t);
  const source = await tempFolder(t);
  await writeFile(join(source, 'secret.txt'), 'not for you');
  const sender = await runCli(t, [join(source, 'secret.txt')], { apiUrl: url });
  const code = (await sender.waitForLine(/^Code: (\d{6})$/))[1];
  const typed = code === '111111' ? '222222' : '111111';
  const { page } = await openPage(browser, url);
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const target = new URL(request.url());
    if (target.pathname === `/key/${typed}`) {
      target.pathname = `/key/${code}`;
      request.continue({ url: target.href });
    } else request.continue();
  });

  await pageReceives(page, typed);

  const outcome = await pageOutcome(page);
  assert.equal(outcome.state, 'failed');
  assert.equal(outcome.status, 'The other device did not prove it holds this code.');
  assert.equal(outcome.check, '');
  assert.deepEqual(await privateFiles(page), {});
  assert.equal(await page.$$eval('#item-list li', (rows) => rows.length), 0);
});

test('a channel broken mid-item resumes where it stopped', async (t) => {
  const { url, browser } = await setUp(t);
  const source = await tempFolder(t);
  const bytes = randomBytes(96 * 1024 * 1024);
  await writeFile(join(source, 'big.bin'), bytes);
  const sender = await runCli(t, [join(source, 'big.bin')], { apiUrl: url });
  const code = (await sender.waitForLine(/^Code: (\d{6})$/))[1];
  const page = await browser.newPage();
  // Keeps the page's channels, so that the test can break one, and the
  // start of every item it asks for.
  await page.evaluateOnNewDocument(() => {
    window.channelsForTest = [];
    window.startsForTest = [];
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (message) {
      if (!window.channelsForTest.includes(this)) window.channelsForTest.push(this);
      if (typeof message === 'string' && JSON.parse(message).type === 'request_data') {
        window.startsForTest.push(JSON.parse(message).startpos);
      }
      return send.call(this, message);
    };
  });
  const said = [];
  page.on('console', (message) => said.push(message.text()));
  await page.goto(`${url}#${code}`);

  await page.waitForFunction(() => document.getElementById('progress').value > 0.2, { polling: 20 });
  await page.evaluate(() => window.channelsForTest.at(-1).close());

  const outcome = await pageOutcome(page, 240_000);
  assert.equal(outcome.state, 'success', outcome.status);
  assert.equal((await sender.waitForExit()).code, 0, sender.output);
  assert.deepEqual(await privateFiles(page), { 'big.bin': sha256(bytes) });
  // Asked again from what the first attempt wrote, not from the start.
  const starts = await page.evaluate(() => window.startsForTest);
  assert.equal(starts.length, 2, `requests from ${starts}; the page said:\n${said.join('\n')}`);
  assert.equal(starts[0], 0);
  assert.ok(starts[1] >= 0.2 * bytes.length && starts[1] < bytes.length, `requests from ${starts}`);
});
