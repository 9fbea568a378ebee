// Drives the system's chromium through playwright-core through the account
// pages of a running gateway, one phase per run, so the caller can look at
// the files between phases.
// Usage: node admin_users_browser.js <base URL> <user> <password> <phase>
//   sms-create: new SMS account alice (credit on, a routing entry), then
//               10 credits added through her form;
//   sms-rename: alice renamed alice2;
//   sms-delete: alice2 deleted;
//   mmsc:       MMSC account 4790000001 with alias al, found by "al",
//               saved unchanged, then a second account with alias al;
//   img-elsewhere: a page of another site with an image of /PROVISION.
// Prints one JSON line with what it saw; exits non-zero on a failed check.
const { chromium } = require('playwright-core');

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

async function pageError(page) {
  const e = await page.$('#error');
  return e ? (await e.textContent()).trim() : '';
}

async function overflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

async function smsCreate(page, r) {
  await page.goto(r.base + '/ADMIN/SMSUSERS');
  r.listTitle = await page.title();
  r.overflow.push(await overflow(page));
  await submit(page, 'button[name=CreateSMSUser]');
  r.formLabels = await page.$$eval('input:not([type=hidden]), select, textarea', (els) =>
    els.filter((e) => !e.labels || e.labels.length === 0).map((e) => e.name));
  r.overflow.push(await overflow(page));
  await page.fill('#name', 'alice');
  await page.fill('#password', 'Alice-pw-1');
  await page.fill('#confirm', 'Alice-pw-1');
  await page.fill('#fullname', 'Alice Example');
  await page.fill('#recipients', '4791*');
  r.creditChecked = await page.isChecked('#credit');
  await submit(page, 'button[name=SaveSMSUser]');
  r.selected = await page.$eval('#users', (s) => (s.selectedOptions[0] ? s.selectedOptions[0].textContent : ''));
  await page.selectOption('#users', { label: 'alice - Alice Example' });
  await submit(page, 'button[name=EditSMSUser]');
  r.passwordAfterEdit = await page.inputValue('#password');
  r.confirmAfterEdit = await page.inputValue('#confirm');
  await page.fill('#credits', '10');
  await submit(page, 'button[name=SaveSMSUser]');
  r.message = await pageError(page);
  r.messageRole = await page.getAttribute('#error', 'role');
  r.balance = (await page.textContent('#balance')).trim();
}

async function smsRename(page, r) {
  await page.goto(r.base + '/ADMIN/SMSUSERS');
  await page.selectOption('#users', { label: 'alice - Alice Example' });
  await submit(page, 'button[name=EditSMSUser]');
  r.passwordAfterEdit = await page.inputValue('#password');
  await page.fill('#name', 'alice2');
  await submit(page, 'button[name=SaveSMSUser]');
  r.message = await pageError(page);
  r.selected = await page.$eval('#users', (s) => (s.selectedOptions[0] ? s.selectedOptions[0].textContent : ''));
}

async function smsDelete(page, r) {
  await page.goto(r.base + '/ADMIN/SMSUSERS');
  await page.selectOption('#users', { label: 'alice2 - Alice Example' });
  await submit(page, 'button[name=DeleteSMSUser]');
  r.toDelete = await page.$$eval('#todelete li', (lis) => lis.map((l) => l.textContent.trim()));
  r.overflow.push(await overflow(page));
  await submit(page, 'button[name=ConfirmDeleteSMSUser]');
  r.remaining = await page.$$eval('#users option', (os) => os.map((o) => o.textContent));
}

async function mmsc(page, r) {
  await page.goto(r.base + '/ADMIN/USERS');
  r.listTitle = await page.title();
  r.overflow.push(await overflow(page));
  await submit(page, 'button[name=CreateUser]');
  r.overflow.push(await overflow(page));
  r.formLabels = await page.$$eval('input:not([type=hidden]), select, textarea', (els) =>
    els.filter((e) => !e.labels || e.labels.length === 0).map((e) => e.name));
  await page.fill('#number', '4790000001');
  await page.fill('#alias', 'al');
  await page.fill('#password', 'Phone-pw-1');
  await page.fill('#confirm', 'Phone-pw-1');
  await page.fill('#fullname', 'First Phone');
  await submit(page, 'button[name=SaveUser]');
  r.createMessage = await pageError(page);
  await page.fill('#find', 'al');
  await submit(page, 'button[name=FindUser]');
  r.foundNumber = await page.inputValue('#number');
  r.passwordAfterFind = await page.inputValue('#password');
  await submit(page, 'button[name=SaveUser]');
  r.saveMessage = await pageError(page);
  r.selected = await page.$eval('#users', (s) => (s.selectedOptions[0] ? s.selectedOptions[0].textContent : ''));
  await submit(page, 'button[name=CreateUser]');
  await page.fill('#number', '4790000002');
  await page.fill('#alias', 'al');
  await submit(page, 'button[name=SaveUser]');
  r.secondMessage = await pageError(page);
}

// A page of another site, opened while the administrator is logged in,
// whose image points at /PROVISION: the browser sends the cached login.
async function imgElsewhere(page, r) {
  await page.goto(r.base + '/ADMIN/SMSUSERS');
  const other = r.base.replace('127.0.0.1', 'localhost') + '/elsewhere.html';
  const target = r.base + '/PROVISION?Type=SMS&AdminAction=Add&Name=imgvictim&Password=p&EnableWebLogin=Yes';
  await page.route(other, (route) => route.fulfill({ contentType: 'text/html', body: `<img src="${target}">` }));
  const done = Promise.race([
    page.waitForEvent('requestfinished', { predicate: (q) => q.url().includes('/PROVISION'), timeout: 60000 }),
    page.waitForEvent('requestfailed', { predicate: (q) => q.url().includes('/PROVISION'), timeout: 60000 }),
  ]);
  await page.goto(other);
  const request = await done;
  const response = await request.response().catch(() => null);
  r.provisionStatus = response ? response.status() : 0;
  r.provisionBody = response ? await response.text().catch(() => '') : '';
  // The browser may refuse the image itself (its own network rules): that
  // is the point here, not a page error.
  r.refused = r.consoleErrors;
  r.consoleErrors = [];
}

const phases = { 'sms-create': smsCreate, 'sms-rename': smsRename, 'sms-delete': smsDelete, mmsc,
                 'img-elsewhere': imgElsewhere };

async function main() {
  const [base, user, password, phase] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const r = { base, phase, consoleErrors: [], overflow: [] };
  try {
    const context = await browser.newContext({
      httpCredentials: { username: user, password, send: 'always' },
      viewport: { width: 360, height: 640 },
    });
    const page = await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') r.consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => r.consoleErrors.push(String(e)));
    await phases[phase](page, r);
    await context.close();
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(r));
  const failed = [];
  if (r.consoleErrors.length) failed.push('console errors');
  if (r.overflow.some((o) => o > 0)) failed.push('horizontal scroll at 360 px');
  if (failed.length) {
    console.error('failed: ' + failed.join('; '));
    process.exit(1);
  }
}

main().catch((e) => { console.error(e); process.exit(2); });
