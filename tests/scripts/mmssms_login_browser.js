// Opens an SMS route's retrieval page in the system's chromium through
// playwright-core, types the phone number and code into its form as a
// person would, and reports the page that opens.
// Usage: node mmssms_login_browser.js <server URL> <phone number> <code>
// Prints one JSON line: the login page's status and field names, then the
// opened page's address, status, visible text, pictures (address and the
// size the browser decoded), links with the status, type and length each
// link's file is served with, and the dialogs a script opened.
const { launchChromium, linkedFiles } = require('./view_browser');

(async () => {
  const [url, number, code] = process.argv.slice(2);
  const browser = await launchChromium();
  const out = { dialogs: 0 };
  try {
    const page = await browser.newPage();
    page.on('dialog', async (d) => { out.dialogs++; await d.dismiss(); });
    const login = await page.goto(url, { waitUntil: 'load' });
    out.loginStatus = login.status();
    out.fields = await page.evaluate(() => Array.from(document.querySelectorAll('input')).map((i) => i.name));
    await page.fill('input[name=PhoneNumber]', number);
    await page.fill('input[name=Code]', code);
    const [response] = await Promise.all([
      page.waitForNavigation({ waitUntil: 'load' }),
      page.click('input[type=submit]'),
    ]);
    out.url = page.url();
    out.status = response.status();
    out.text = await page.evaluate(() => document.body.innerText);
    out.images = await page.evaluate(() => Array.from(document.images).map(
      (i) => ({ src: i.src, width: i.naturalWidth, height: i.naturalHeight })));
    Object.assign(out, await linkedFiles(page));
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(out));
})().catch((e) => { console.error(e); process.exit(1); });
