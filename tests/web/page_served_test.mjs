// The server's page loads in Chromium as served: its own script and style run
// under its Content-Security-Policy, and nothing fails on the way.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launchBrowser, openPage, startServer } from './harness.mjs';

test('the page loads under its policy without errors', async (t) => {
  const { url } = await startServer(t);
  const browser = await launchBrowser(t);

  const { page, problems } = await openPage(browser, url);

  assert.equal(await page.title(), 'Tessaport');
  assert.deepEqual(problems, []);
});
