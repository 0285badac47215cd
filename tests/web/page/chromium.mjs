// Debian's Chromium for the page's tests and benchmarks: headless, in a profile of its own, and kept
// off the network, whose refusals this machine's closed network would otherwise bring by the dozen.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

/** Starts the browser at executablePath with a fresh profile in userDataDir. */
export async function launchChromium(executablePath, userDataDir) {
  // A page that downloads several files without a click of the user's in between is otherwise held
  // to Chromium's question whether it may, which a headless browser cannot show.
  await mkdir(path.join(userDataDir, 'Default'), { recursive: true });
  await writeFile(
    path.join(userDataDir, 'Default', 'Preferences'),
    JSON.stringify({ profile: { default_content_setting_values: { automatic_downloads: 1 } } }),
  );
  return puppeteer.launch({
    executablePath,
    headless: true,
    userDataDir,
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
