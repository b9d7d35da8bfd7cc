// The page as the command line serves it when there is no server: opened at
// the address the sender prints, it finds the sender by proving the code.
// A plain-http network address is not a secure context, so the page keeps
// what it receives in memory and offers each item through a Save link.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { launchBrowser, openPage, pageOutcome, pageReceives, runCli, tempFolder } from './harness.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The first address the sender prints for a browser, with the code after '#'.
async function browserAddress(sender) {
  await sender.waitForLine(/^Code: \d{6}$/);
  try {
    return (await sender.waitForLine(/^Or open in a browser: (\S+)$/, 10_000))[1];
  } catch (error) {
    throw new Error(
      'The sender printed no address for a browser: it prints one per network address other than ' +
        `loopback, and this machine seems to have none. These tests need a network.\n${error.message}`,
    );
  }
}

// Every item behind a Save link: its file name → SHA-256 of the bytes it saves.
async function savedItems(page) {
  const links = await page.$$eval('#item-list a', (anchors) =>
    Promise.all(
      anchors.map(async (anchor) => {
        const blob = await (await fetch(anchor.href)).blob();
        if (crypto.subtle) {
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
          return { name: anchor.download, hex: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('') };
        }
        // Outside a secure context: the bytes, hashed by the test.
        const dataUrl = await new Promise((resolve, reject) => {
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result);
          reader.onerror = () => reject(reader.error);
          reader.readAsDataURL(blob);
        });
        return { name: anchor.download, base64: dataUrl.slice(dataUrl.indexOf(',') + 1) };
      }),
    ),
  );
  return Object.fromEntries(links.map(({ name, hex, base64 }) => [name, hex ?? sha256(Buffer.from(base64, 'base64'))]));
}

test('a page opened at the printed address receives at once, with the same check', async (t) => {
  const source = await tempFolder(t);
  const bytes = randomBytes(3 * 1024 * 1024 + 7);
  await writeFile(join(source, 'notes.bin'), bytes);
  const sender = await runCli(t, [join(source, 'notes.bin')]);
  const address = await browserAddress(sender);
  const browser = await launchBrowser(t);

  const { page, problems } = await openPage(browser, address);

  const outcome = await pageOutcome(page);
  assert.equal(outcome.state, 'success', outcome.status);
  assert.equal((await sender.waitForExit()).code, 0, sender.output);
  assert.match(outcome.check, /^\d{4} \d{4}$/);
  assert.ok(sender.lines.includes(`Check: ${outcome.check}`), sender.output);
  assert.deepEqual(await savedItems(page), { 'notes.bin': sha256(bytes) });
  assert.deepEqual(problems, []);
});

// The sender's own rendezvous is never told a code: a wrong one matches none
// of its offers, and the sender still waits for the right one.
test('a wrong code typed at the sender address is invalid; the right one then receives', async (t) => {
  const sender = await runCli(t, ['-t', 'only for the right code']);
  const address = new URL(await browserAddress(sender));
  const code = address.hash.slice(1);
  const wrong = String((Number(code) + 1) % 1_000_000).padStart(6, '0');
  address.hash = '';
  const browser = await launchBrowser(t);
  const { page } = await openPage(browser, address.href);

  await pageReceives(page, wrong);

  assert.deepEqual(await pageOutcome(page), { state: 'failed', status: 'Invalid code.', check: '', text: '' });

  await page.click('#new-button');
  await page.$eval('#code-input', (input) => {
    input.value = '';
  });
  await pageReceives(page, code);

  const outcome = await pageOutcome(page);
  assert.equal(outcome.state, 'success', outcome.status);
  assert.equal(outcome.text, 'only for the right code');
  assert.equal((await sender.waitForExit()).code, 0, sender.output);
  assert.ok(sender.lines.includes(`Check: ${outcome.check}`), sender.output);
});

// The sender's rendezvous would hand the page a code that no receiver can find.
test('a page at the sender address says it can only receive there', async (t) => {
  const sender = await runCli(t, ['-t', 'waiting']);
  const address = new URL(await browserAddress(sender));
  address.hash = '';
  const browser = await launchBrowser(t);
  const { page } = await openPage(browser, address.href);

  await page.type('#text-input', 'from the page');
  await page.click('#send-button');

  const outcome = await pageOutcome(page);
  assert.equal(outcome.state, 'failed');
  assert.match(outcome.status, /can only receive/);
  assert.equal(await page.$eval('#code-box', (box) => box.hidden), true);
});
