// Drives the system's chromium through playwright-core against a running
// gateway: logs in to /ADMIN/STATUS, reads the connection state, checks the
// page at 360 px and that a wrong password is refused.
// Usage: node admin_browser.js <base URL> <user> <password> <phase>
//   phase "ok": expects "All Connections OK"; "none": "No connection
//   configured" (no Modem<n>= line); phase "error:<text>": expects
//   the SMSC state to contain <text>.
// Prints one JSON line with what it saw; exits non-zero on a failed check.
const { chromium } = require('playwright-core');

async function main() {
  const [base, user, password, phase] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const result = { consoleErrors: [] };
  try {
    const context = await browser.newContext({
      httpCredentials: { username: user, password },
      viewport: { width: 360, height: 640 },
    });
    const page = await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') result.consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => result.consoleErrors.push(String(e)));
    const response = await page.goto(base + '/ADMIN/STATUS');
    result.status = response.status();
    result.lang = await page.getAttribute('html', 'lang');
    result.smsc = (await page.textContent('#smsc-state')).trim();
    result.smscClass = await page.getAttribute('#smsc-state', 'class');
    result.headings = await page.$$eval('h1, h2', (hs) => hs.map((h) => h.textContent.trim()));
    result.rowHeaders = await page.$$eval('th[scope=row]', (ths) => ths.length);
    result.smsq = (await page.textContent('#smsq')).trim();
    result.cssApplied = await page.$eval('#smsc-state', (e) => getComputedStyle(e).whiteSpace);
    result.overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    await page.screenshot({ path: process.env.SCREENSHOT || '/dev/null', fullPage: true }).catch(() => {});
    await context.close();

    const wrong = await browser.newContext({ httpCredentials: { username: user, password: password + 'x' } });
    const wrongPage = await wrong.newPage();
    // The refusal has no body, which chromium reports as a failed load.
    wrongPage.on('response', (r) => { result.wrongStatus = r.status(); });
    await wrongPage.goto(base + '/ADMIN/STATUS').catch(() => {});
    await wrong.close();
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
  const checks = [];
  if (result.status !== 200) checks.push('status ' + result.status);
  if (phase === 'ok' && result.smsc !== 'All Connections OK') checks.push('state ' + result.smsc);
  if (phase === 'none' && !result.smsc.startsWith('No connection configured')) checks.push('state ' + result.smsc);
  if (phase.startsWith('error:') && !result.smsc.includes(phase.slice(6))) checks.push('state ' + result.smsc);
  if (result.consoleErrors.length) checks.push('console errors');
  if (result.overflow > 0) checks.push('horizontal scroll at 360 px');
  if (result.wrongStatus !== 401) checks.push('wrong password gave ' + result.wrongStatus);
  if (checks.length) {
    console.error('failed: ' + checks.join('; '));
    process.exit(1);
  }
}

main().catch((e) => { console.error(e); process.exit(2); });
