// Opens a message's web view in the system's chromium through
// playwright-core and reports what a person sees there.
// Usage: node mmsc_views_browser.js <view URL>
// Prints one JSON line: the page's visible text, every picture (its
// address and the size the browser decoded), every link (its address and
// text) with the status, type and length the first link's file is served
// with, and the dialogs a script opened (none may).
const { launchChromium, linkedFiles } = require('./view_browser');

(async () => {
  const browser = await launchChromium();
  const out = { dialogs: 0 };
  try {
    const page = await browser.newPage();
    page.on('dialog', async (d) => { out.dialogs++; await d.dismiss(); });
    const response = await page.goto(process.argv[2], { waitUntil: 'load' });
    out.status = response.status();
    out.text = await page.evaluate(() => document.body.innerText);
    out.images = await page.evaluate(() => Array.from(document.images).map(
      (i) => ({ src: i.getAttribute('src'), width: i.naturalWidth, height: i.naturalHeight })));
    out.scripts = await page.evaluate(() => document.scripts.length);
    Object.assign(out, await linkedFiles(page));
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(out));
})().catch((e) => { console.error(e); process.exit(1); });
