// Debian's Chromium for the page's tests and benchmarks: headless, in a profile of its own, and kept
// off the network, whose refusals this machine's closed network would otherwise bring by the dozen.
import puppeteer from 'puppeteer-core';

/** Starts the browser at executablePath with a fresh profile in userDataDir. */
export function launchChromium(executablePath, userDataDir) {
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
