import assert from 'node:assert/strict';
import { test } from 'node:test';
import { feedbackMailUrl, mailConnectorUrl } from '../../.test-build/main/helpLinks.mjs';
import { SESSION_STORE_KEY } from '../../.test-build/main/account/sessionOwner.mjs';
import { fakeMainPage, memoryStore } from '../../test_support/mainPageFixture.mjs';

const settled = () => new Promise((resolve) => setImmediate(resolve));

function helpPage({ signedIn, locale = 'en', feedbackEmail = 'feedback@service.test', serviceBaseUrl = 'https://service.test', failing = [], answers = {}, copyText }) {
  const store = memoryStore(
    signedIn ? { [SESSION_STORE_KEY]: JSON.stringify({ accountUid: 'u1', displayName: 'Mika', email: null }) } : {},
  );
  const fetcher = async () => {
    throw new TypeError('no network in this test');
  };
  const main = fakeMainPage({ settings: { locale }, store, feedbackEmail, serviceBaseUrl, failing, fetcher, answers, ...(copyText ? { copyText } : {}) });
  const find = (attribute, value) => main.doc.root.find((e) => e.getAttribute(attribute) === value);
  const opened = () => main.fake.invokes.filter((call) => call.cmd === 'open_external_url').map((call) => call.args.url);
  return { ...main, find, opened };
}

test('the help card opens the feedback mail and, signed in, the mail connector page through the desktop', async () => {
  const { page, find, opened } = helpPage({ signedIn: true });
  await page.start();
  page.updates.stop();
  find('data-action', 'send-feedback').dispatch('click');
  await settled();
  find('data-action', 'open-mail-connector').dispatch('click');
  await settled();
  assert.deepEqual(opened(), [
    'mailto:feedback@service.test?subject=Pembly%20Nook%20feedback%20(1.0.0)',
    'https://service.test/connectors/mail',
  ]);

  // Signed out, the connector waits for an account and says so.
  const out = helpPage({ signedIn: false });
  await out.page.start();
  out.page.updates.stop();
  const connector = out.find('data-action', 'open-mail-connector');
  assert.equal(connector.getAttribute('disabled'), '');
  connector.dispatch('click');
  await settled();
  assert.deepEqual(out.opened(), []);
  assert.match(out.find('data-section', 'help').textContent, /Sign in to connect your mail/);
});

test('with no mail program the feedback card gives the address to copy, in the user\'s language, never a failure', async () => {
  // What the desktop answers when no program takes mail addresses.
  const noMailProgram = () => Promise.reject('Failed to open URL: No application is registered as handling this file');
  const cases = [
    { locale: 'en', says: /^No mail program is set up on this computer/, copied: 'Copied.', notCopied: /^Could not copy/ },
    { locale: 'ja', says: /^このコンピューターにはメールプログラムが設定されていません/, copied: 'コピーしました。', notCopied: /^コピーできませんでした/ },
    { locale: 'ko', says: /^이 컴퓨터에 설정된 메일 프로그램이 없어요/, copied: '복사했어요.', notCopied: /^복사하지 못했어요/ },
  ];
  for (const { locale, says, copied, notCopied } of cases) {
    const clipboard = [];
    let clipboardWorks = true;
    const copyText = async (text) => {
      if (!clipboardWorks) throw new Error('no clipboard');
      clipboard.push(text);
    };
    const { page, find } = helpPage({ signedIn: false, locale, answers: { open_external_url: noMailProgram }, copyText });
    await page.start();
    page.updates.stop();
    find('data-action', 'send-feedback').dispatch('click');
    await settled();
    assert.equal(find('data-problem', 'help'), undefined, `${locale}: no failure`);
    assert.match(find('data-state', 'no-mail-program').textContent, says, locale);
    const field = find('data-feedback-address', '');
    assert.equal(field.value, 'feedback@service.test', locale);
    find('data-action', 'copy-feedback-address').dispatch('click');
    await settled();
    assert.deepEqual(clipboard, ['feedback@service.test'], locale);
    assert.equal(find('data-copied', 'copy-feedback-address').textContent, copied, locale);
    clipboardWorks = false;
    find('data-action', 'copy-feedback-address').dispatch('click');
    await settled();
    assert.match(find('data-copied', 'copy-feedback-address').textContent, notCopied, locale);
  }
  // A mail program that takes the mail later puts the address away again.
  let fails = true;
  const later = helpPage({ signedIn: false, answers: { open_external_url: () => (fails ? Promise.reject('Failed to open URL: x') : null) } });
  await later.page.start();
  later.page.updates.stop();
  later.find('data-action', 'send-feedback').dispatch('click');
  await settled();
  assert.ok(later.find('data-state', 'no-mail-program'));
  fails = false;
  later.find('data-action', 'send-feedback').dispatch('click');
  await settled();
  assert.equal(later.find('data-state', 'no-mail-program'), undefined);
  assert.equal(later.find('data-feedback-address', ''), undefined);
});

test('the help card speaks the page language, says when opening failed, and is left out of a build without the places', async () => {
  for (const [locale, heading] of [
    ['en', 'Help and feedback'],
    ['ja', 'ヘルプとフィードバック'],
    ['ko', '도움말 및 의견'],
  ]) {
    const { page, find } = helpPage({ signedIn: true, locale });
    await page.start();
    page.updates.stop();
    assert.match(find('data-section', 'help').textContent, new RegExp(heading));
  }
  const failing = helpPage({ signedIn: true, failing: ['open_external_url'] });
  await failing.page.start();
  failing.page.updates.stop();
  failing.find('data-action', 'open-mail-connector').dispatch('click');
  await settled();
  assert.ok(failing.find('data-problem', 'help'), 'the failure is shown in the card');

  const bare = helpPage({ signedIn: true, feedbackEmail: '', serviceBaseUrl: '' });
  await bare.page.start();
  bare.page.updates.stop();
  assert.equal(bare.find('data-section', 'help'), undefined);

  // Only a plain address makes a mail link; the connector page is on the service.
  assert.equal(feedbackMailUrl('a@b.test', null), 'mailto:a@b.test?subject=Pembly%20Nook%20feedback');
  for (const address of ['', 'nobody', 'a@b.test?cc=c@d.test', 'a b@c.test']) assert.equal(feedbackMailUrl(address, '1.0.0'), null, address);
  assert.equal(mailConnectorUrl(''), null);
});
