import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { mainTexts } from '../../.test-build/main/words/texts.mjs';

// The pages speak as the rest of the program does: where they name an action of the tray
// they use its words, and each language keeps the register of the program's own texts.

const ROOT = new URL('../..', import.meta.url).pathname;
const LOCALE_CONFIG = join(ROOT, '..', 'src', 'core', 'locale_config.cpp');

// The tray's labels, read from the native catalogue itself.
async function trayLabels() {
  const source = await readFile(LOCALE_CONFIG, 'utf8');
  const match = /kNativeMessagesJson = R"json\(([\s\S]*?)\)json"/.exec(source);
  assert.ok(match, `no native messages in ${LOCALE_CONFIG}`);
  return JSON.parse(match[1]);
}

test('the main window names the tray’s actions with the tray’s own words', async () => {
  const tray = await trayLabels();
  for (const locale of ['en', 'ja', 'ko']) {
    const t = mainTexts(locale);
    const labels = tray[locale];
    assert.equal(t.showPet, labels.show, `${locale} show`);
    assert.equal(t.hidePet, labels.hide, `${locale} hide`);
    assert.equal(t.petSize, labels.scale, `${locale} size`);
    assert.equal(t.openAsk, labels.openAsk, `${locale} Ask`);
    // The note on closing the window sends the user to the tray's items by their names.
    assert.ok(t.keptInTray.includes(labels.openApp), `${locale}: the note names "${labels.openApp}"`);
    assert.ok(t.keptInTray.includes(labels.quit), `${locale}: the note names "${labels.quit}"`);
  }
});

async function* sourceFiles(folder) {
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(path);
    else if (entry.name.endsWith('.ts')) yield path;
  }
}

// The program's own Korean (the tray, the sign-in pages) speaks the polite 해요 register;
// the pages do too, with no sentence in the formal -습니다 register.
test('every Korean text of the pages keeps the program’s polite 해요 register', async () => {
  const formal = /[\uac00-\ud7a3]+(?:습니다|ㅂ니다|니다|니까)(?![\uac00-\ud7a3])/gu;
  const found = [];
  for await (const file of sourceFiles(join(ROOT, 'src'))) {
    const lines = (await readFile(file, 'utf8')).split('\n');
    lines.forEach((line, index) => {
      for (const word of line.match(formal) ?? []) found.push(`${file.slice(ROOT.length)}:${index + 1}: ${word}`);
    });
  }
  assert.deepEqual(found, []);
  const native = await readFile(join(ROOT, '..', 'src', 'account', 'callback_server.cpp'), 'utf8');
  assert.match(native, /로그인에 성공했어요/, 'the sign-in page still speaks 해요');
});
