// Every tool through the official client on a temporary root: text, image and
// binary results, refusals as isError results, and the rules each tool keeps.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { connect, makeDrive, textOf } from './harness.mjs';

const MiB = 1024 * 1024;
const gone = "It's deleted for good: this folder isn't the mounted Tarvel Drive, so no trash keeps it.";
// A complete 1×1 PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==',
  'base64',
);

let drive;
let session;
let call;
const at = (p) => join(drive.root, p);
const ok = async (name, args) => {
  const result = await call(name, args);
  assert.equal(result.isError, undefined, `${name} failed: ${JSON.stringify(result)}`);
  return result;
};
const refused = async (name, args, message) => {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name} succeeded: ${JSON.stringify(result)}`);
  if (message instanceof RegExp) assert.match(textOf(result), message);
  else if (message !== undefined) assert.equal(textOf(result), message);
  return result;
};
const json = async (name, args) => JSON.parse(textOf(await ok(name, args)));
const modeOf = (p) => (fs.statSync(p).mode & 0o777).toString(8);

before(async () => {
  drive = makeDrive();
  session = await connect({ args: ['--root', drive.root], home: drive.home });
  call = (name, args) => session.client.callTool({ name, arguments: args });
});
after(async () => {
  await session.close();
  assert.equal(session.stderr(), '');
  drive.cleanup();
});

describe('list', () => {
  before(() => {
    fs.mkdirSync(at('gdrive/l/sub'), { recursive: true });
    for (const name of ['alpha.txt', 'Zeta.txt', 'B', '.hidden']) fs.writeFileSync(at(`gdrive/l/${name}`), 'abc');
    fs.symlinkSync('sub', at('gdrive/l/linkToSub'));
  });

  it('lists the root and a folder, sorted by code point, hidden items left out', async () => {
    assert.deepEqual((await json('list', {})).entries.map((e) => e.name), ['gdrive']);
    assert.equal((await json('list', { path: '/' })).entries[0].isFolder, true);
    const listing = await json('list', { path: 'gdrive/l' });
    assert.equal(listing.path, 'gdrive/l');
    assert.deepEqual(
      listing.entries.map((e) => e.name),
      ['B', 'Zeta.txt', 'alpha.txt', 'linkToSub', 'sub'],
    );
    const byName = Object.fromEntries(listing.entries.map((e) => [e.name, e]));
    assert.deepEqual(Object.keys(byName['alpha.txt']).sort(), ['isFolder', 'modified', 'name', 'size']);
    assert.equal(byName['alpha.txt'].size, 3);
    assert.match(byName['alpha.txt'].modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.equal(byName.sub.isFolder, true);
    assert.equal(byName.linkToSub.isFolder, false); // a link is described itself
  });

  it('sends a large folder with nothing but a comma between its compact entries', async () => {
    fs.mkdirSync(at('gdrive/many'), { recursive: true });
    const names = Array.from({ length: 300 }, (_, i) => `file-${String(i).padStart(5, '0')}.txt`);
    for (const name of names) fs.writeFileSync(at(`gdrive/many/${name}`), 'x');
    const result = await ok('list', { path: 'gdrive/many' });
    const listing = JSON.parse(textOf(result));
    assert.deepEqual(listing.entries.map((e) => e.name), names);
    // On the wire, every entry costs its compact JSON escaped once more and a comma:
    // a line break between entries would cost two bytes more each.
    const entry = (e) => JSON.stringify(JSON.stringify(e)).length - 2;
    const own = listing.entries.reduce((sum, e) => sum + entry(e) + 1, 0);
    assert.ok(JSON.stringify(result).length <= own + 100, `${JSON.stringify(result).length} > ${own} + 100`);
  });

  it('fails on a file or a missing folder with the platform error', async () => {
    await refused('list', { path: 'gdrive/l/alpha.txt' }, /Not a directory/);
    await refused('list', { path: 'gdrive/none' }, /No such file or directory/);
  });
});

describe('read', () => {
  before(() => {
    fs.mkdirSync(at('gdrive/r'), { recursive: true });
    fs.writeFileSync(at('gdrive/r/hello.txt'), 'hello world');
    fs.writeFileSync(at('gdrive/r/empty.txt'), '');
    fs.writeFileSync(at('gdrive/r/big.txt'), Buffer.alloc(5 * MiB, 'a'));
    // The 4 MiB cut falls inside the two bytes of "é".
    fs.writeFileSync(at('gdrive/r/cut.txt'), Buffer.concat([Buffer.alloc(4 * MiB - 1, 'a'), Buffer.from('éb')]));
    fs.writeFileSync(at('gdrive/r/pixel.png'), png);
    fs.writeFileSync(at('gdrive/r/zero.txt'), Buffer.from('a\0b'));
    fs.writeFileSync(at('gdrive/r/data.bin'), Buffer.from([1, 2, 0, 0xff]));
  });

  it('answers text as text, ranges included', async () => {
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt' })), 'hello world');
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/empty.txt' })), '');
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 11 })), '');
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 50 })), '');
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 6 })), 'world');
    const note = (a, b) => `\n[tarveldrive: bytes ${a}-${b} of 11; read more with offset]`;
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', length: 1 })), 'h' + note(0, 1));
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 0, length: 5 })), 'hello' + note(0, 5));
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 6.0 })), 'world');
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 2 ** 62 })), '');
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/hello.txt', offset: 2, length: 3 })), 'llo' + note(2, 5));
  });

  it('caps a read at 4 MiB and says how to read on', async () => {
    const note = '\n[tarveldrive: bytes 0-4194304 of 5242880; read more with offset]';
    for (const args of [{}, { length: 10 * MiB }]) {
      const text = textOf(await ok('read', { path: 'gdrive/r/big.txt', ...args }));
      assert.equal(text.length, 4 * MiB + note.length);
      assert.ok(text.endsWith(note));
    }
    const rest = textOf(await ok('read', { path: 'gdrive/r/big.txt', offset: 4 * MiB }));
    assert.equal(rest, 'a'.repeat(MiB));
  });

  it('ends a range that cuts a character at the last whole one, as text', async () => {
    const result = await ok('read', { path: 'gdrive/r/cut.txt' });
    assert.deepEqual(result.content, [
      {
        type: 'text',
        text: 'a'.repeat(4 * MiB - 1) + `\n[tarveldrive: bytes 0-${4 * MiB - 1} of ${4 * MiB + 2}; read more with offset]`,
      },
    ]);
    // Reading on from there gives the character whole.
    assert.equal(textOf(await ok('read', { path: 'gdrive/r/cut.txt', offset: 4 * MiB - 1 })), 'éb');
  });

  it('answers images as images, and parts of them as resources', async () => {
    const whole = await ok('read', { path: 'gdrive/r/pixel.png' });
    assert.deepEqual(whole.content, [{ type: 'image', data: png.toString('base64'), mimeType: 'image/png' }]);

    const part = await ok('read', { path: 'gdrive/r/pixel.png', length: 10 });
    assert.equal(part.content[0].type, 'resource');
    assert.deepEqual(part.content[0].resource, {
      uri: 'tarveldrive:///gdrive/r/pixel.png',
      mimeType: 'image/png',
      blob: png.subarray(0, 10).toString('base64'),
    });
    assert.equal(part.content[1].text, `\n[tarveldrive: bytes 0-10 of ${png.length}; read more with offset]`);

    const tail = await ok('read', { path: 'gdrive/r/pixel.png', offset: 8 });
    assert.deepEqual(tail.content, [{ type: 'image', data: png.subarray(8).toString('base64'), mimeType: 'image/png' }]);
  });

  it('answers binary files as resources with the type of their extension', async () => {
    const zero = await ok('read', { path: 'gdrive/r/zero.txt' });
    assert.deepEqual(zero.content, [
      {
        type: 'resource',
        resource: { uri: 'tarveldrive:///gdrive/r/zero.txt', mimeType: 'text/plain', blob: 'YQBi' },
      },
    ]);
    const bin = await ok('read', { path: 'gdrive/r/data.bin' });
    assert.equal(bin.content[0].resource.mimeType, 'application/octet-stream');
    assert.equal(bin.content[0].resource.blob, 'AQIA/w==');
  });

  it('fails on a missing file or a folder', async () => {
    await refused('read', { path: 'gdrive/r/none.txt' }, /No such file or directory/);
    await refused('read', { path: 'gdrive/r' }, /Is a directory/);
  });
});

describe('search', () => {
  before(() => {
    fs.mkdirSync(at('gdrive/s/many'), { recursive: true });
    for (let i = 0; i < 60; i++) fs.writeFileSync(at(`gdrive/s/many/match-${String(i).padStart(2, '0')}.txt`), '');
    fs.mkdirSync(at('gdrive/s/deep/Match-folder/inner'), { recursive: true });
    fs.writeFileSync(at('gdrive/s/deep/Match-folder/inner/last-match.md'), '');
    fs.mkdirSync(at('gdrive/s/.git'), { recursive: true });
    fs.writeFileSync(at('gdrive/s/.git/match-hidden'), '');
    fs.mkdirSync(at('gdrive/s/elsewhere'), { recursive: true });
    fs.writeFileSync(at('gdrive/s/elsewhere/match-behind-link'), '');
    fs.symlinkSync('../elsewhere', at('gdrive/s/deep/linked-match'));
  });

  it('finds names case-insensitively, at most 50 by default', async () => {
    const all = await json('search', { query: 'MATCH', path: 'gdrive/s' });
    assert.equal(all.query, 'MATCH');
    assert.equal(all.results.length, 50);
    const deep = await json('search', { query: 'match', path: 'gdrive/s/deep' });
    const paths = deep.results.map((r) => r.path);
    assert.deepEqual([...paths].sort(), [
      'gdrive/s/deep/Match-folder',
      'gdrive/s/deep/Match-folder/inner/last-match.md',
      // A link is reported as itself, never entered.
      'gdrive/s/deep/linked-match',
    ]);
    // A folder comes before its contents.
    assert.ok(paths.indexOf('gdrive/s/deep/Match-folder') < paths.indexOf('gdrive/s/deep/Match-folder/inner/last-match.md'));
    const link = deep.results.find((r) => r.name === 'linked-match');
    assert.equal(link.isFolder, false);
  });

  it('keeps to its limit, at least one', async () => {
    for (const [limit, count] of [
      [3, 3],
      [1, 1],
      [500, 64],
    ]) {
      assert.equal((await json('search', { query: 'match', path: 'gdrive/s', limit })).results.length, count, `${limit}`);
    }
  });

  it('never looks inside hidden folders or behind links', async () => {
    const names = (await json('search', { query: 'match', limit: 1000 })).results.map((r) => r.name);
    assert.ok(!names.includes('match-hidden'));
    assert.equal(names.filter((n) => n === 'match-behind-link').length, 1); // only via elsewhere itself
  });

  it('needs a query', async () => {
    await refused('search', { query: '' }, 'query is required');
    await refused('search', { query: 5 }, 'Invalid argument query: must be text');
    await refused('search', { query: '', path: '../x' }, 'query is required');
  });
});

describe('info', () => {
  before(() => {
    fs.mkdirSync(at('gdrive/i'), { recursive: true });
    fs.writeFileSync(at('gdrive/i/f.txt'), 'four');
    fs.chmodSync(at('gdrive/i/f.txt'), 0o640);
    fs.symlinkSync('../elsewhere/x', at('gdrive/i/dangling'));
    fs.symlinkSync('f.txt', at('gdrive/i/toFile'));
  });

  it('describes files, folders and links themselves', async () => {
    const file = await json('info', { path: 'gdrive/i/f.txt' });
    assert.deepEqual({ ...file, modified: undefined }, { path: 'gdrive/i/f.txt', kind: 'file', size: 4, mode: '640', modified: undefined });
    assert.match(file.modified, /Z$/);
    assert.equal((await json('info', { path: 'gdrive/i/' })).kind, 'folder');
    const link = await json('info', { path: 'gdrive/i/toFile' });
    assert.equal(link.kind, 'link');
    assert.equal(link.target, 'f.txt');
    assert.equal(link.local, undefined);
    assert.equal((await json('info', { path: 'gdrive/i/dangling' })).target, '../elsewhere/x');
  });

  it('refuses the root and missing items', async () => {
    await refused('info', { path: '' }, 'Path is outside Tarveldrive: ');
    await refused('info', { path: '/' }, 'Path is outside Tarveldrive: /');
    await refused('info', { path: 'gdrive/i/none' }, /No such file or directory/);
  });
});

describe('save', () => {
  it('writes text into new folders and reports the bytes', async () => {
    assert.equal(
      textOf(await ok('save', { path: 'gdrive/new/deeper/a.txt', text: 'hello' })),
      'Saved 5 bytes to gdrive/new/deeper/a.txt. Tarveldrive will upload it.',
    );
    assert.equal(fs.readFileSync(at('gdrive/new/deeper/a.txt'), 'utf8'), 'hello');
    assert.equal(textOf(await ok('save', { path: '/gdrive/new/empty.txt', text: '' })), 'Saved 0 bytes to gdrive/new/empty.txt. Tarveldrive will upload it.');
  });

  it('decodes base64, ignoring line breaks; text wins over base64', async () => {
    await ok('save', { path: 'gdrive/new/b.bin', base64: 'AQID\nBA==\n' });
    assert.deepEqual([...fs.readFileSync(at('gdrive/new/b.bin'))], [1, 2, 3, 4]);
    await ok('save', { path: 'gdrive/new/c.txt', text: 'text', base64: 'AQID' });
    assert.equal(fs.readFileSync(at('gdrive/new/c.txt'), 'utf8'), 'text');
    for (const args of [{ base64: 'AQI' }, { base64: 'A=QI' }, {}]) {
      await refused('save', { path: 'gdrive/new/d.txt', ...args }, 'Provide text or valid base64 content');
    }
    assert.ok(!fs.existsSync(at('gdrive/new/d.txt')));
    await refused('save', { path: '', text: 'x' }, 'path is required');
    await refused('save', { path: '/', text: 'x' }, 'path is required');
  });

  it('replaces only when told to, atomically, keeping the permissions', async () => {
    const p = at('gdrive/new/keep.sh');
    fs.writeFileSync(p, 'old');
    fs.chmodSync(p, 0o750);
    const before = fs.statSync(p).ino;
    const held = fs.openSync(p, 'r');
    for (const overwrite of [undefined, false]) {
      await refused(
        'save',
        { path: 'gdrive/new/keep.sh', text: 'new', overwrite },
        'gdrive/new/keep.sh already exists; pass overwrite: true to replace it',
      );
    }
    assert.equal(fs.readFileSync(p, 'utf8'), 'old');
    assert.equal(
      textOf(await ok('save', { path: 'gdrive/new/keep.sh', text: 'new!', overwrite: true })),
      'Saved 4 bytes to gdrive/new/keep.sh. Tarveldrive will upload it.',
    );
    assert.equal(fs.readFileSync(p, 'utf8'), 'new!');
    // A new file took the name in one step: a reader of the old one still reads it whole.
    assert.notEqual(fs.statSync(p).ino, before);
    const old = Buffer.alloc(10);
    assert.equal(fs.readSync(held, old, 0, 10, 0), 3);
    fs.closeSync(held);
    assert.equal(modeOf(p), '750');
    assert.deepEqual(fs.readdirSync(at('gdrive/new')).filter((n) => n.startsWith('.')), []);
  });

  it('writes through a link to the file it points to', async () => {
    fs.writeFileSync(at('gdrive/new/target.txt'), 'before');
    fs.symlinkSync('target.txt', at('gdrive/new/alias'));
    assert.equal(
      textOf(await ok('save', { path: 'gdrive/new/alias', text: 'after', overwrite: true })),
      'Saved 5 bytes to gdrive/new/target.txt. Tarveldrive will upload it.',
    );
    assert.equal(fs.readFileSync(at('gdrive/new/target.txt'), 'utf8'), 'after');
    assert.ok(fs.lstatSync(at('gdrive/new/alias')).isSymbolicLink());
  });
});

describe('mkdir, chmod and touch', () => {
  it('makes folders, with a mode on every folder it makes', async () => {
    assert.equal(textOf(await ok('mkdir', { path: 'gdrive/m/n' })), 'Created gdrive/m/n.');
    assert.equal(modeOf(at('gdrive/m/n')), '755');
    // A folder that is there already is not reported as made.
    assert.equal(textOf(await ok('mkdir', { path: 'gdrive/m/n/' })), 'gdrive/m/n already exists; nothing was created.');
    await ok('mkdir', { path: 'gdrive/p700/a/b', mode: '700' });
    for (const p of ['gdrive/p700', 'gdrive/p700/a', 'gdrive/p700/a/b']) assert.equal(modeOf(at(p)), '700', p);
    await ok('mkdir', { path: 'gdrive/p777', mode: '777' }); // not narrowed by the umask
    assert.equal(modeOf(at('gdrive/p777')), '777');
    await refused('mkdir', { path: 'gdrive/p800/x', mode: '800' }, 'mode must be octal, like 755 or 600');
    assert.ok(!fs.existsSync(at('gdrive/p800')));
    await refused('mkdir', { path: '' }, 'path is required');
    fs.writeFileSync(at('gdrive/m/file'), '');
    await refused('mkdir', { path: 'gdrive/m/file' }, /File exists/);
  });

  it('parses modes the same way for chmod, after the path', async () => {
    fs.writeFileSync(at('gdrive/m/f'), '');
    const table = [
      ['0755', '755'],
      ['+600', '600'],
      ['-0', '0'],
      ['644', '644'],
    ];
    for (const [mode, bits] of table) {
      assert.equal(textOf(await ok('chmod', { path: 'gdrive/m/f', mode })), `Set gdrive/m/f to ${mode}.`);
      assert.equal(modeOf(at('gdrive/m/f')), bits);
    }
    for (const mode of ['', '8', '-1', '1000', '7a']) {
      await refused('chmod', { path: 'gdrive/m/f', mode }, 'mode must be octal, like 755 or 600');
    }
    assert.equal(modeOf(at('gdrive/m/f')), '644');
    await refused('chmod', { path: '../x' }, 'mode is required');
    await refused('chmod', { path: '../x', mode: 'rwx' }, 'Path is outside Tarveldrive: ../x');
  });

  it('sets modification times, now or given', async () => {
    fs.writeFileSync(at('gdrive/m/t'), '');
    assert.equal(
      textOf(await ok('touch', { path: 'gdrive/m/t', time: '2026-01-31T13:00:00+01:00' })),
      "Set gdrive/m/t's time to 2026-01-31T12:00:00Z.",
    );
    assert.equal(fs.statSync(at('gdrive/m/t')).mtime.toISOString(), '2026-01-31T12:00:00.000Z');
    const now = textOf(await ok('touch', { path: 'gdrive/m/t' }));
    const applied = now.match(/to (.*Z)\.$/)[1];
    assert.equal(fs.statSync(at('gdrive/m/t')).mtime.toISOString().replace('.000', ''), applied);
    for (const time of ['2026-01-31T12:00:00.5Z', '2026-01-31T12:00:00', 'tomorrow']) {
      await refused('touch', { path: 'gdrive/m/t', time }, 'time must be ISO 8601, e.g. 2026-01-31T12:00:00Z');
    }
    await refused('touch', { path: 'gdrive/m/none' }, /No such file or directory/);
    assert.ok(!fs.existsSync(at('gdrive/m/none')));
  });
});

describe('move, link and delete', () => {
  before(() => fs.mkdirSync(at('gdrive/v'), { recursive: true }));

  it('moves files, and links as links', async () => {
    fs.writeFileSync(at('gdrive/v/a.txt'), 'a');
    assert.equal(textOf(await ok('move', { from: 'gdrive/v/a.txt', to: 'gdrive/v/b.txt' })), 'Moved gdrive/v/a.txt to gdrive/v/b.txt.');
    assert.equal(fs.readFileSync(at('gdrive/v/b.txt'), 'utf8'), 'a');
    assert.equal(textOf(await ok('link', { path: 'gdrive/v/l', target: '../v/b.txt' })), 'Linked gdrive/v/l → ../v/b.txt.');
    assert.equal((await json('info', { path: 'gdrive/v/l' })).target, '../v/b.txt');
    await ok('mkdir', { path: 'gdrive/v/sub' });
    await ok('move', { from: 'gdrive/v/l', to: 'gdrive/v/sub/l' });
    assert.equal(fs.readlinkSync(at('gdrive/v/sub/l')), '../v/b.txt');
    await refused('move', { from: 'gdrive/v/b.txt' }, 'from and to are required');
    await refused('link', { path: 'gdrive/v/l2', target: '' }, 'target is required');
    await refused('link', { path: 'gdrive/v/sub/l', target: 'x' }, /File exists/);
  });

  it('replaces an existing item only when told to, and never deletes the item being moved', async () => {
    fs.writeFileSync(at('gdrive/v/src'), 'src');
    fs.writeFileSync(at('gdrive/v/dst'), 'dst');
    await refused('move', { from: 'gdrive/v/src', to: 'gdrive/v/dst' }, 'gdrive/v/dst already exists; pass overwrite: true to replace it');
    await ok('move', { from: 'gdrive/v/src', to: 'gdrive/v/dst', overwrite: true });
    assert.equal(fs.readFileSync(at('gdrive/v/dst'), 'utf8'), 'src');
    // The same item on both sides (as a case-only rename on a drive that folds case).
    await ok('move', { from: 'gdrive/v/dst', to: 'gdrive/v/./dst', overwrite: true });
    assert.equal(fs.readFileSync(at('gdrive/v/dst'), 'utf8'), 'src');
  });

  it('deletes items and says truly where they went', async () => {
    fs.mkdirSync(at('gdrive/v/tree/inner'), { recursive: true });
    fs.writeFileSync(at('gdrive/v/tree/inner/x'), 'x');
    assert.equal(textOf(await ok('delete', { path: 'gdrive/v/tree' })), `Deleted gdrive/v/tree. ${gone}`);
    assert.ok(!fs.existsSync(at('gdrive/v/tree')));
    // A link goes, never what it points to.
    fs.writeFileSync(at('gdrive/v/kept.txt'), 'k');
    fs.symlinkSync('kept.txt', at('gdrive/v/toKept'));
    await ok('delete', { path: 'gdrive/v/toKept' });
    assert.equal(fs.readFileSync(at('gdrive/v/kept.txt'), 'utf8'), 'k');
    await refused('delete', { path: 'gdrive' }, "gdrive is a cloud's own folder; it can't be deleted here");
    await refused('delete', { path: 'gdrive/v/..' }, 'Path is outside Tarveldrive: gdrive/v/..');
    for (const path of ['', '/', '///']) await refused('delete', { path }, `Path is outside Tarveldrive: ${path}`);
    await refused('delete', { path: 'gdrive/v/missing' }, /No such file or directory/);
  });
});

describe('folders kept on this machine', () => {
  const trashFiles = () => join(drive.home, '.local/share/Trash/files');

  it('keeps a folder, serves it through the link, and gives it back', async () => {
    fs.mkdirSync(at('gdrive/proj/node_modules/pkg'), { recursive: true });
    fs.writeFileSync(at('gdrive/proj/node_modules/pkg/index.js'), 'one');
    assert.equal(
      textOf(await ok('keep_local', { path: 'gdrive/proj/node_modules' })),
      `gdrive/proj/node_modules is kept on this computer: 2 items, never uploaded again. Other computers see it empty and fill their own. The old copy is deleted: this folder isn't the mounted Tarvel Drive, so no trash keeps it.`,
    );
    const info = await json('info', { path: 'gdrive/proj/node_modules' });
    assert.equal(info.kind, 'link');
    assert.equal(info.local, true);
    // Where this computer keeps it, shown as every reply shows places.
    assert.match(info.target, /^~\/\.tarveldrive\/local\/[0-9A-F-]{36}\/node_modules$/);
    // Listed and found as the folder it is to whoever uses it.
    const listed = (await json('list', { path: 'gdrive/proj' })).entries;
    assert.deepEqual(
      listed.map((e) => [e.name, e.isFolder, e.local, e.size]),
      [['node_modules', true, true, 0]],
    );
    const kept = (await json('search', { query: 'node_mod', path: 'gdrive/proj' })).results;
    assert.deepEqual(kept.map((e) => [e.path, e.isFolder, e.local]), [['gdrive/proj/node_modules', true, true]]);

    assert.equal(textOf(await ok('read', { path: 'gdrive/proj/node_modules/pkg/index.js' })), 'one');
    assert.deepEqual((await json('list', { path: 'gdrive/proj/node_modules' })).entries.map((e) => e.name), ['pkg']);
    assert.equal(
      textOf(await ok('save', { path: 'gdrive/proj/node_modules/pkg/two.js', text: 'two' })),
      "Saved 3 bytes to gdrive/proj/node_modules/pkg/two.js. It's in a folder kept on this computer: never uploaded.",
    );
    const found = await json('search', { query: 'two', path: 'gdrive/proj/node_modules' });
    assert.deepEqual(found.results.map((r) => r.path), ['gdrive/proj/node_modules/pkg/two.js']);
    assert.equal(
      textOf(await ok('read', { path: 'gdrive/proj/node_modules/pkg/two.js', length: 1 })),
      't\n[tarveldrive: bytes 0-1 of 3; read more with offset]',
    );
    assert.equal(
      textOf(await ok('delete', { path: 'gdrive/proj/node_modules/pkg/two.js' })),
      "Deleted gdrive/proj/node_modules/pkg/two.js. It's in this computer's Trash.",
    );
    assert.deepEqual(fs.readdirSync(trashFiles()), ['two.js']);

    assert.equal(
      textOf(await ok('keep_local', { path: 'gdrive/proj/node_modules' })),
      'gdrive/proj/node_modules is already kept on this computer.',
    );
    assert.equal(
      textOf(await ok('unkeep_local', { path: 'gdrive/proj/node_modules' })),
      "gdrive/proj/node_modules is back in the cloud (2 items uploading). This computer's copy is in the Trash.",
    );
    assert.ok(fs.lstatSync(at('gdrive/proj/node_modules')).isDirectory());
    assert.equal(fs.readFileSync(at('gdrive/proj/node_modules/pkg/index.js'), 'utf8'), 'one');
    assert.equal(fs.readdirSync(trashFiles()).length, 2);
  });

  it('deleting a kept folder sends its files on this computer to the trash, never leaves them behind', async () => {
    await ok('keep_local', { path: 'gdrive/proj/.venv' });
    await ok('save', { path: 'gdrive/proj/.venv/bin/python', text: '#!' });
    const target = fs.readlinkSync(at('gdrive/proj/.venv'));
    const uuid = target.split('/').at(-2);
    assert.equal(
      textOf(await ok('delete', { path: 'gdrive/proj/.venv' })),
      `Deleted gdrive/proj/.venv. ${gone} Its files on this computer are in this computer's Trash.`,
    );
    assert.ok(!fs.existsSync(at('gdrive/proj/.venv')));
    assert.ok(!fs.existsSync(target));
    assert.equal(fs.readFileSync(join(trashFiles(), uuid, '.venv/bin/python'), 'utf8'), '#!');

    // So does a kept folder that a move replaces.
    await ok('keep_local', { path: 'gdrive/proj/out' });
    const replaced = fs.readlinkSync(at('gdrive/proj/out'));
    await ok('mkdir', { path: 'gdrive/proj/fresh' });
    await ok('move', { from: 'gdrive/proj/fresh', to: 'gdrive/proj/out', overwrite: true });
    assert.ok(fs.lstatSync(at('gdrive/proj/out')).isDirectory());
    assert.ok(!fs.existsSync(replaced));
    assert.ok(fs.existsSync(join(trashFiles(), replaced.split('/').at(-2))));
  });

  it('refuses what it cannot keep', async () => {
    await refused('keep_local', { path: 'gdrive' }, "gdrive is a cloud's own folder; keep a folder inside it");
    await refused('unkeep_local', { path: 'gdrive/proj' }, "gdrive/proj isn't a folder kept on this computer");
  });
});

describe('names that are not UTF-8', () => {
  it('still get one well-formed answer', async () => {
    fs.mkdirSync(at('gdrive/u'), { recursive: true });
    fs.writeFileSync(Buffer.from(at('gdrive/u/bad-\xff-name.txt'), 'latin1'), 'x');
    const listing = await json('list', { path: 'gdrive/u' });
    assert.deepEqual(listing.entries.map((e) => e.name), ['bad-\ufffd-name.txt']);
    const found = await json('search', { query: 'bad', path: 'gdrive/u' });
    assert.equal(found.results[0].path, 'gdrive/u/bad-\ufffd-name.txt');
  });
});

describe('kept folders on another file system, as on a real drive', () => {
  // The drive is its own file system, so kept folders always live on another
  // one: keeping, moving in and out, and giving back must copy across.
  const shm = '/dev/shm';
  const separate = fs.existsSync(shm) && fs.statSync(shm).dev !== fs.statSync(tmpdir()).dev;
  let home;
  let other;
  before(async () => {
    if (!separate) return;
    home = fs.mkdtempSync(join(shm, 'td-mcp-home-'));
    other = await connect({ args: ['--root', drive.root], home });
  });
  after(async () => {
    if (!separate) return;
    await other.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('keeps, moves across and gives back', { skip: !separate && 'no second file system here' }, async () => {
    const use = async (name, args) => {
      const result = await other.client.callTool({ name, arguments: args });
      assert.equal(result.isError, undefined, `${name}: ${JSON.stringify(result)}`);
      return textOf(result);
    };
    fs.mkdirSync(at('gdrive/x/build/obj'), { recursive: true });
    fs.writeFileSync(at('gdrive/x/build/obj/a.o'), 'object');
    fs.symlinkSync('obj/a.o', at('gdrive/x/build/latest'));
    assert.match(await use('keep_local', { path: 'gdrive/x/build' }), /is kept on this computer: 3 items/);
    const copy = fs.readlinkSync(at('gdrive/x/build'));
    assert.ok(copy.startsWith(home));
    assert.equal(fs.readlinkSync(join(copy, 'latest')), 'obj/a.o');

    fs.writeFileSync(at('gdrive/x/notes.txt'), 'notes');
    const dated = new Date('2020-01-01T00:00:00Z');
    fs.utimesSync(at('gdrive/x/notes.txt'), dated, dated);
    assert.equal(await use('move', { from: 'gdrive/x/notes.txt', to: 'gdrive/x/build/notes.txt' }), 'Moved gdrive/x/notes.txt to gdrive/x/build/notes.txt.');
    assert.equal(fs.readFileSync(join(copy, 'notes.txt'), 'utf8'), 'notes');
    assert.equal(fs.statSync(join(copy, 'notes.txt')).mtime.toISOString(), dated.toISOString()); // times cross too
    assert.ok(!fs.existsSync(at('gdrive/x/notes.txt')));
    await use('move', { from: 'gdrive/x/build/obj', to: 'gdrive/x/obj' });
    assert.equal(fs.readFileSync(at('gdrive/x/obj/a.o'), 'utf8'), 'object');
    assert.equal(await use('delete', { path: 'gdrive/x/build/notes.txt' }), "Deleted gdrive/x/build/notes.txt. It's in this computer's Trash.");

    assert.equal(
      await use('unkeep_local', { path: 'gdrive/x/build' }),
      "gdrive/x/build is back in the cloud (1 items uploading). This computer's copy is in the Trash.",
    );
    assert.equal(fs.readlinkSync(at('gdrive/x/build/latest')), 'obj/a.o');
    assert.equal(fs.readdirSync(join(home, '.local/share/Trash/files')).length, 2);
  });
});
