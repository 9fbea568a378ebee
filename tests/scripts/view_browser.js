// What the browser scripts of the web views share: chromium started
// through playwright-core, and a report of what a page links to (every
// link's address and text, and the status, type and length each linked
// file is served with, fetched through the page's own request context).
const { chromium } = require('playwright-core');

function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

async function linkedFiles(page) {
  const links = await page.evaluate(() => Array.from(document.links).map(
    (a) => ({ href: a.href, text: a.innerText })));
  const files = [];
  for (const link of links) {
    const r = await page.request.get(link.href);
    files.push({ href: link.href, status: r.status(), type: r.headers()['content-type'] || '',
                 length: (await r.body()).length });
  }
  return { links, files };
}

module.exports = { launchChromium, linkedFiles };
