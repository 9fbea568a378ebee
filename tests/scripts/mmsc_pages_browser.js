// Drives the system's chromium through playwright-core through the MMS
// centre's pages, one phase per run, so the caller can look at the files
// and peers between phases.
// Usage: node mmsc_pages_browser.js <base URL> <user> <password> <phase> [arg]
//   admin-create:  /ADMIN: account +4790000001 "alice" with limits, then its
//                  alias edited to alice2 and the form opened again;
//   admin-delete:  /ADMIN: +4790000001 selected and deleted (arg "confirm":
//                  also confirmed); reports the status of each step;
//   signup:        /SIGNUP: arg is JSON {number, codes: [...], alias,
//                  alias2}: the number, each code typed in turn, then the
//                  account page with alias, and alias2 when alias is refused;
//   user:          /USER: the index, the phone settings (blocks), the manual
//                  page, the settings sent over the air, two test SMS and a
//                  test MMS;
//   user-edit:     /USER/EDIT: arg is JSON {alias, password}.
// Prints one JSON line with what it saw; exits non-zero on a failed check.
const { chromium } = require('playwright-core');

async function submit(page, selector, r) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  if (r && response) r.lastAuth = response.headers()['www-authenticate'] || '';
  return response ? response.status() : 0;
}

// A click whose answer may be an error page the browser does not show
// (401): the status and path of the navigation's response.
async function submitAnswer(page, selector) {
  let resp = null;
  const seen = (x) => { if (x.request().isNavigationRequest() && x.request().frame() === page.mainFrame()) resp = x; };
  page.on('response', seen);
  // A page shown commits its navigation some time after its answer came:
  // until then the old page is still the one read.
  const committed = page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame(), timeout: 30000 })
    .catch(() => null);
  await page.click(selector, { noWaitAfter: true });
  // A redirect's own answer is passed over: the page it leads to counts.
  const settled = () => resp && (resp.status() < 300 || resp.status() >= 400);
  for (let i = 0; i < 300 && !settled(); ++i) await page.waitForTimeout(100);
  page.off('response', seen);
  if (resp && resp.status() < 300) await committed;
  await page.waitForLoadState().catch(() => {});
  if (!resp) return { status: 0, path: '', auth: '' };
  return { status: resp.status(), path: new URL(resp.url()).pathname,
           auth: resp.headers()['www-authenticate'] || '' };
}

async function text(page, selector) {
  const e = await page.$(selector);
  return e ? (await e.textContent()).trim() : '';
}

async function adminCreate(page, r) {
  await page.goto(r.base + '/ADMIN');
  await submit(page, 'a#users');
  await submit(page, 'button[name=CreateUser]');
  await page.fill('#number', '+4790000001');
  await page.fill('#alias', 'alice');
  await page.fill('#password', 'Alice-pw-1');
  await page.fill('#confirm', 'Alice-pw-1');
  await page.fill('#fullname', 'Alice');
  await page.uncheck('#limitdefault');
  await page.fill('#limitday', '7');
  await page.fill('#limitmonth', '70');
  await submit(page, 'button[name=SaveUser]');
  r.selected = await page.$eval('#users', (s) => (s.selectedOptions[0] ? s.selectedOptions[0].textContent : ''));
  await page.selectOption('#users', { label: '+4790000001 - Alice' });
  await submit(page, 'button[name=EditUser]');
  r.limits = [await page.inputValue('#limitday'), await page.inputValue('#limitmonth')];
  await page.fill('#alias', 'alice2');
  await submit(page, 'button[name=SaveUser]');
  await page.selectOption('#users', { label: '+4790000001 - Alice' });
  await submit(page, 'button[name=EditUser]');
  r.alias = await page.inputValue('#alias');
  r.stats = await page.$$eval('#stats li', (els) => els.map((e) => e.textContent.trim()));
}

async function adminDelete(page, r) {
  await page.goto(r.base + '/ADMIN/USERS');
  await page.selectOption('#users', { label: '+4790000001 - Alice' });
  const answer = await submitAnswer(page, 'button[name=DeleteUser]');
  r.deleteStatus = answer.status;
  r.lastAuth = answer.auth;
  if (r.deleteStatus !== 200) return;
  r.toDelete = await page.$$eval('#todelete li', (els) => els.map((e) => e.textContent.trim()));
  if (r.arg !== 'confirm') return;
  r.confirmStatus = await submit(page, 'button[name=ConfirmDeleteUser]');
  r.left = await page.$$eval('#users option', (els) => els.map((e) => e.textContent.trim()));
}

async function signup(page, r) {
  const a = JSON.parse(r.arg);
  await page.goto(r.base + '/SIGNUP');
  await page.fill('#number', a.number);
  await submit(page, 'button[name=SignUp]');
  r.afterNumber = (await text(page, '#error')) || (await page.title());
  r.codeErrors = [];
  for (const code of a.codes || []) {
    await page.fill('#code', code);
    await submit(page, 'button[name=SignUpNext]');
    r.codeErrors.push((await text(page, '#error')) || (await page.title()));
  }
  if (!a.alias) return;
  for (const alias of [a.alias, a.alias2]) {
    if (!alias) break;
    await page.fill('#alias', alias);
    await page.fill('#fullname', 'Carol');
    await page.fill('#password1', 'Carol-pw-1');
    await page.fill('#password2', 'Carol-pw-1');
    await submit(page, 'button[name=SignUpNext]');
    r.accountError = await text(page, '#error');
    if (!r.accountError) break;
  }
  r.done = await text(page, '#done');
  if (!r.done) return;
  r.leavingForLogin = true;  // the 401 page that follows loads no page of ours
  const answer = await submitAnswer(page, 'button[name=SignUpDone]');
  r.landed = answer.path;
  r.landedStatus = answer.status;
}

async function chooseOption(page, option) {
  await page.selectOption('#option', option);
  await submit(page, 'button[name=UserGo]');
  return text(page, '#error');
}

async function user(page, r) {
  await page.goto(r.base + '/USER');
  r.userName = await text(page, '#username');
  r.fullName = await text(page, '#fullname');
  r.number = await text(page, '#number');
  await chooseOption(page, 'UserPhone');
  r.blocks = await page.$$eval('section.operator h2', (els) => els.map((e) => e.textContent.trim()));
  await page.goto(r.base + '/USER/PHONE/MANUAL');
  r.manual = await page.$$eval('section.operator h2', (els) => els.map((e) => e.textContent.trim()));
  await page.goto(r.base + '/USER/PHONE');
  // The first block's form, with a parameter of the page's own added.
  await page.$eval('section.operator form', (f) => {
    for (const [name, value] of [['Text', 'x'], ['Sender', 'y']]) {
      const i = document.createElement('input');
      i.type = 'hidden';
      i.name = name;
      i.value = value;
      f.appendChild(i);
    }
  });
  await submit(page, 'section.operator button.send');
  r.otaSent = await text(page, '#done');
  await page.goto(r.base + '/USER');
  r.testSMS = [await chooseOption(page, 'UserTestSMS'), await chooseOption(page, 'UserTestSMS')];
  r.testMMS = await chooseOption(page, 'UserTestMMS');
}

async function userEdit(page, r) {
  const a = JSON.parse(r.arg);
  await page.goto(r.base + '/USER');
  await chooseOption(page, 'UserEdit');
  await page.fill('#alias', a.alias);
  await page.fill('#password', a.password);
  await page.fill('#confirm', a.password);
  r.leavingForLogin = true;
  const answer = await submitAnswer(page, 'button[name=SaveUser]');
  r.landed = answer.path;
  r.landedStatus = answer.status;
}

const phases = { 'admin-create': adminCreate, 'admin-delete': adminDelete, signup, user, 'user-edit': userEdit };

async function main() {
  const [base, user, password, phase, arg] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const r = { base, phase, arg, consoleErrors: [] };
  try {
    const options = { viewport: { width: 360, height: 640 } };
    if (user) options.httpCredentials = { username: user, password, send: 'always' };
    const context = await browser.newContext(options);
    const page = await context.newPage();
    page.on('console', (m) => {
      // A 401 page the test asks for shows as a failed resource load.
      // (and the browser's icon request on that bare page).
      if (m.type() !== 'error' || /status of 401/.test(m.text())) return;
      if (r.leavingForLogin && /status of 404/.test(m.text())) return;
      r.consoleErrors.push(m.text());
    });
    page.on('pageerror', (e) => r.consoleErrors.push(String(e)));
    await phases[phase](page, r);
    await context.close();
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(r));
  if (r.consoleErrors.length) {
    console.error('failed: console errors');
    process.exit(1);
  }
}

main().catch((e) => { console.error(e); process.exit(2); });
