// Drives the system's chromium through playwright-core against a running
// gateway's message pages. Usage:
//   node admin_pages_browser.js <base URL> <user> <password> <phase>
// Phases:
//   inbox     the web user's /INBOX: subject, texts, the image link (and the
//             same link asking for text/html), then deleting the mail
//             through the page's form
//   activity  /ADMIN/ACTIVITY: its entries, then hiding SMS sent through
//             the page's filter form
//   eventlog  /ADMIN/EVENTLOG: clearing through the page's form
// Prints one JSON line with what it saw; exits non-zero on a failed check
// that needs the browser itself (dialogs, console errors, scrolling).
const { chromium } = require('playwright-core');

async function main() {
  const [base, user, password, phase] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const result = { consoleErrors: [], dialogs: [] };
  try {
    const context = await browser.newContext({
      httpCredentials: { username: user, password },
      viewport: { width: 360, height: 640 },
    });
    const page = await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') result.consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => result.consoleErrors.push(String(e)));
    page.on('dialog', async (d) => { result.dialogs.push(d.message()); await d.dismiss(); });
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);

    if (phase === 'inbox') {
      result.status = (await page.goto(base + '/INBOX')).status();
      result.texts = await page.$$eval('td.msgtext', (tds) => tds.map((td) => td.innerText));
      result.senders = await page.$$eval('td.sender', (tds) => tds.map((td) => td.textContent));
      result.scripts = await page.$$eval('td.msgtext script', (s) => s.length);
      const img = await page.$('td.msgtext img');
      result.imageLoaded = img ? await img.evaluate((i) => i.complete && i.naturalWidth > 0) : false;
      const href = img ? await page.$eval('td.msgtext a', (a) => a.href) : '';
      result.href = href;
      if (href) {
        const part = await page.request.get(href);
        result.partType = part.headers()['content-type'];
        const asHtml = await page.request.get(href.replace(/MMSContentType=[^&]*/, 'MMSContentType=text/html'));
        result.asHtmlType = asHtml.headers()['content-type'];
        result.asHtmlPolicy = asHtml.headers()['content-security-policy'];
      }
      result.overflow = await overflow();
      await page.screenshot({ path: process.env.SCREENSHOT || '/dev/null', fullPage: true }).catch(() => {});
      await page.check('input[name=DeleteMsg][value$=".RFC"]');
      await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      result.afterDelete = await page.$$eval('input[name=DeleteMsg]', (is) => is.map((i) => i.value));
    } else if (phase === 'activity') {
      result.status = (await page.goto(base + '/ADMIN/ACTIVITY')).status();
      result.before = await page.$$eval('#entries li', (lis) => lis.map((li) => li.textContent));
      result.overflow = await overflow();
      await page.check('input[name=Hide][value="smsout-"]');
      await Promise.all([page.waitForNavigation(), page.click('text=Apply')]);
      result.after = await page.$$eval('#entries li', (lis) => lis.map((li) => li.textContent));
      await page.goto(base + '/ADMIN/ACTIVITY');
      result.kept = await page.$$eval('#entries li', (lis) => lis.map((li) => li.textContent));
      result.checked = await page.isChecked('input[name=Hide][value="smsout-"]');
    } else if (phase === 'eventlog') {
      result.status = (await page.goto(base + '/ADMIN/EVENTLOG')).status();
      result.before = await page.$$eval('#events li', (lis) => lis.map((li) => li.textContent));
      await Promise.all([page.waitForNavigation(), page.click('button[name=Clear]')]);
      result.after = await page.$$eval('#events li', (lis) => lis.map((li) => li.textContent));
      result.message = await page.textContent('body');
    }
    if (phase !== 'inbox') {
      await page.screenshot({ path: process.env.SCREENSHOT || '/dev/null', fullPage: true }).catch(() => {});
    }
    await context.close();
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
  const checks = [];
  if (result.status !== 200) checks.push('status ' + result.status);
  if (result.consoleErrors.length) checks.push('console errors ' + result.consoleErrors.join(' | '));
  if (result.dialogs.length) checks.push('dialogs ' + result.dialogs.join(' | '));
  if (result.overflow > 0) checks.push('horizontal scroll at 360 px');
  if (checks.length) {
    console.error('failed: ' + checks.join('; '));
    process.exit(1);
  }
}

main().catch((e) => { console.error(e); process.exit(2); });
