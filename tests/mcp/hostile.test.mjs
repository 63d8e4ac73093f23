// What a careless or hostile caller sends, and trees with odd files in them:
// each request gets one sound answer, nothing is lost, and nothing is reached
// that the path doesn't name.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { connect, makeDrive, rawSession, textOf } from './harness.mjs';

const MiB = 1024 * 1024;

let drive;
let session;
const at = (p) => join(drive.root, p);
const call = (name, args) => session.client.callTool({ name, arguments: args });
const ok = async (name, args) => {
  const result = await call(name, args);
  assert.equal(result.isError, undefined, `${name} failed: ${JSON.stringify(result)}`);
  return textOf(result);
};
const refused = async (name, args, message) => {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name} succeeded: ${JSON.stringify(result)}`);
  if (message instanceof RegExp) assert.match(textOf(result), message);
  else assert.equal(textOf(result), message);
};
const raw = (lines) =>
  rawSession(lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l)) + '\n').join(''), {
    args: ['--root', drive.root],
    home: drive.home,
  });
const toolCall = (id, name, args) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
const isoOf = (p) => fs.lstatSync(p).mtime.toISOString().replace('.000', '');

before(async () => {
  drive = makeDrive();
  fs.mkdirSync(at('cloud2/inner'), { recursive: true });
  session = await connect({ args: ['--root', drive.root], home: drive.home });
});
after(async () => {
  await session.close();
  assert.equal(session.stderr(), '');
  drive.cleanup();
});

describe('arguments outside the schema', () => {
  it('are refused with the field named, never coerced', async () => {
    fs.mkdirSync(at('gdrive/args'), { recursive: true });
    fs.writeFileSync(at('gdrive/args/f.txt'), 'hello');
    const whole = (field, min) => `Invalid argument ${field}: must be a whole number from ${min} to 9223372036854775807`;
    const cases = [
      ['read', '{"path":"gdrive/args/f.txt","offset":"3"}', whole('offset', 0)],
      ['read', '{"path":"gdrive/args/f.txt","offset":1.5}', whole('offset', 0)],
      ['read', '{"path":"gdrive/args/f.txt","offset":18446744073709551616}', whole('offset', 0)],
      ['read', '{"path":"gdrive/args/f.txt","offset":-1}', whole('offset', 0)],
      ['read', '{"path":"gdrive/args/f.txt","length":0}', whole('length', 1)],
      ['read', '{"path":"gdrive/args/f.txt","length":null}', whole('length', 1)],
      ['search', '{"query":"f","limit":0}', whole('limit', 1)],
      ['list', '{"path":5}', 'Invalid argument path: must be text'],
      ['save', '{"path":"gdrive/args/f.txt","text":"x","overwrite":"true"}', 'Invalid argument overwrite: must be true or false'],
      ['touch', '{"path":"gdrive/args/f.txt","time":5}', 'Invalid argument time: must be text'],
      ['mkdir', '{"path":"gdrive/args/made","mode":700}', 'Invalid argument mode: must be text'],
    ];
    const out = await raw(
      cases.map(([name, args], k) => `{"jsonrpc":"2.0","id":${k},"method":"tools/call","params":{"name":"${name}","arguments":${args}}}`),
    );
    assert.equal(out.replies.length, cases.length);
    cases.forEach(([name, args, message], k) => {
      assert.deepEqual(out.replies[k].result, { content: [{ type: 'text', text: message }], isError: true }, `${name} ${args}`);
    });
    assert.equal(fs.readFileSync(at('gdrive/args/f.txt'), 'utf8'), 'hello');
    assert.ok(!fs.existsSync(at('gdrive/args/made')));
  });
});

describe('special files', () => {
  it('are refused by read without being opened, and the server goes on answering', { timeout: 60000 }, async () => {
    fs.mkdirSync(at('gdrive/special'), { recursive: true });
    execFileSync('mkfifo', [at('gdrive/special/pipe')]);
    fs.symlinkSync('pipe', at('gdrive/special/to-pipe'));
    const out = await raw([
      toolCall(1, 'read', { path: 'gdrive/special/pipe' }),
      toolCall(2, 'read', { path: 'gdrive/special/to-pipe' }),
      { jsonrpc: '2.0', id: 3, method: 'ping' },
    ]);
    const refusal = (p) => ({ content: [{ type: 'text', text: `${p} is a named pipe, not a file; only files can be read` }], isError: true });
    assert.deepEqual(out.replies.sort((a, b) => a.id - b.id).map((r) => r.result), [
      refusal('gdrive/special/pipe'),
      refusal('gdrive/special/to-pipe'),
      {},
    ]);
  });
});

describe('names that are not UTF-8', () => {
  const raw8 = (p) => Buffer.from(at(p), 'latin1');
  before(() => {
    fs.mkdirSync(at('gdrive/two'), { recursive: true });
    fs.writeFileSync(raw8('gdrive/two/lat\xe9.txt'), 'first');
    fs.writeFileSync(Buffer.concat([Buffer.from(at('gdrive/two/lat')), Buffer.from('\ufffd.txt')]), 'second');
    fs.mkdirSync(at('gdrive/one'), { recursive: true });
    fs.writeFileSync(raw8('gdrive/one/bad-\xff-name.txt'), 'raw');
  });

  it('never act on another file than the one shown', async () => {
    const names = JSON.parse(await ok('list', { path: 'gdrive/two' })).entries.map((e) => e.name);
    assert.deepEqual(names, ['lat\ufffd.txt', 'lat\ufffd.txt']);
    const ambiguous =
      "gdrive/two/lat\ufffd.txt names more than one item: their names differ only in bytes that aren't UTF-8. Rename them in the file manager to tell them apart.";
    for (const name of ['read', 'delete', 'info']) await refused(name, { path: 'gdrive/two/lat\ufffd.txt' }, ambiguous);
    assert.equal(fs.readFileSync(raw8('gdrive/two/lat\xe9.txt'), 'utf8'), 'first');
    assert.equal(fs.readFileSync(at('gdrive/two/lat\ufffd.txt'), 'utf8'), 'second');
  });

  it('lead back to the one name they were made from', async () => {
    const [found] = JSON.parse(await ok('search', { query: 'bad', path: 'gdrive/one' })).results;
    assert.equal(found.path, 'gdrive/one/bad-\ufffd-name.txt');
    assert.equal(await ok('read', { path: found.path }), 'raw');
    await ok('delete', { path: found.path });
    assert.ok(!fs.existsSync(raw8('gdrive/one/bad-\xff-name.txt')));
  });
});

describe('replies', () => {
  it('stay within what clients take once escaped, and say where to read on', async () => {
    fs.writeFileSync(at('gdrive/control.txt'), Buffer.alloc(4 * MiB, 1));
    const out = await raw([toolCall(1, 'read', { path: 'gdrive/control.txt' })]);
    assert.ok(Buffer.byteLength(out.lines[0]) < 10 * MiB, `${Buffer.byteLength(out.lines[0])} bytes`);
    const text = out.replies[0].result.content[0].text;
    const [, from, to, size] = text.match(/\n\[tarveldrive: bytes (\d+)-(\d+) of (\d+); read more with offset\]$/);
    assert.deepEqual([Number(from), Number(size)], [0, 4 * MiB]);
    const cut = Number(to);
    assert.ok(cut > 0 && cut < 4 * MiB);
    assert.equal(text.length - text.indexOf('\n[tarveldrive'), text.length - cut);
    assert.equal(text.slice(0, cut), '\u0001'.repeat(cut));
    const rest = textOf(await call('read', { path: 'gdrive/control.txt', offset: cut }));
    assert.ok(rest.startsWith('\u0001'.repeat(16) + '\u0001'));
    assert.match(rest, new RegExp(`bytes ${cut}-\\d+ of ${4 * MiB};`));
  });

  it('of a search stay within what clients take, however large the limit', async () => {
    // Names of control characters take six bytes each as JSON, and more once the
    // reply's text is escaped again: 3,000 of them would make some 20 MiB.
    fs.mkdirSync(at('gdrive/wide'), { recursive: true });
    const names = [];
    for (let i = 0; i < 3000; i++) {
      const name = String(i).padStart(4, '0') + '\u0001'.repeat(250);
      fs.writeFileSync(at(`gdrive/wide/${name}`), '');
      names.push(name);
    }
    const out = await raw([toolCall(1, 'search', { query: '\u0001', path: 'gdrive/wide', limit: 1e9 })]);
    assert.ok(Buffer.byteLength(out.lines[0]) < 10 * MiB, `${Buffer.byteLength(out.lines[0])} bytes`);
    const found = JSON.parse(out.replies[0].result.content[0].text).results;
    assert.ok(found.length > 100 && found.length < 3000, `${found.length} results`);
    for (const r of found) assert.ok(names.includes(r.name));
    fs.rmSync(at('gdrive/wide'), { recursive: true });
  });

  it('name places relative to the drive, never where the machine keeps them', async () => {
    for (const [name, args, message] of [
      ['read', { path: 'gdrive/none.txt' }, 'No such file or directory: gdrive/none.txt'],
      ['list', { path: 'gdrive/none' }, 'No such file or directory: gdrive/none'],
      // search in a missing folder fails as list does
      ['search', { query: 'x', path: 'gdrive/none' }, 'No such file or directory: gdrive/none'],
      ['touch', { path: 'gdrive/none.txt' }, 'No such file or directory: gdrive/none.txt'],
    ]) {
      await refused(name, args, message);
    }
  });
});

describe('links', () => {
  it('refuse a target holding NUL instead of making another link', async () => {
    await refused('link', { path: 'gdrive/nul', target: 'abc\u0000/../../etc' }, "target can't hold a NUL character");
    assert.ok(!fs.existsSync(at('gdrive/nul')) && !isLink(at('gdrive/nul')));
  });
});

function isLink(p) {
  try {
    return fs.lstatSync(p).isSymbolicLink();
  } catch {
    return false;
  }
}

describe('move with overwrite', () => {
  before(() => fs.mkdirSync(at('gdrive/mv'), { recursive: true }));

  it('checks everything that can fail before it replaces anything', async () => {
    fs.writeFileSync(at('gdrive/mv/important.txt'), 'keep me');
    await refused('move', { from: 'gdrive/mv/missing', to: 'gdrive/mv/important.txt', overwrite: true }, /^No such file or directory: gdrive\/mv\/missing$/);
    assert.equal(fs.readFileSync(at('gdrive/mv/important.txt'), 'utf8'), 'keep me');

    fs.mkdirSync(at('gdrive/mv/a/b'), { recursive: true });
    fs.writeFileSync(at('gdrive/mv/a/b/x'), 'x');
    await refused('move', { from: 'gdrive/mv/a/b', to: 'gdrive/mv/a', overwrite: true }, "Can't replace gdrive/mv/a with gdrive/mv/a/b, which is inside it");
    fs.mkdirSync(at('gdrive/mv/p/c'), { recursive: true });
    fs.writeFileSync(at('gdrive/mv/p/c/y'), 'y');
    await refused('move', { from: 'gdrive/mv/p', to: 'gdrive/mv/p/c', overwrite: true }, "Can't move gdrive/mv/p into itself (gdrive/mv/p/c)");
    assert.equal(fs.readFileSync(at('gdrive/mv/a/b/x'), 'utf8'), 'x');
    assert.equal(fs.readFileSync(at('gdrive/mv/p/c/y'), 'utf8'), 'y');

    // A cloud's own folder can't be replaced, as it can't be deleted.
    await refused('move', { from: 'cloud2/inner', to: 'cloud2', overwrite: true }, "Can't replace cloud2 with cloud2/inner, which is inside it");
    await refused('move', { from: 'gdrive/mv/important.txt', to: 'cloud2', overwrite: true }, "cloud2 is a cloud's own folder; it can't be deleted here");
    assert.ok(fs.statSync(at('cloud2/inner')).isDirectory());
    assert.equal(fs.readFileSync(at('gdrive/mv/important.txt'), 'utf8'), 'keep me');
  });

  it('replaces files and folders, a dangling link counting as an item', async () => {
    fs.symlinkSync('nowhere', at('gdrive/mv/dangling'));
    fs.writeFileSync(at('gdrive/mv/src.txt'), 'src');
    await refused('move', { from: 'gdrive/mv/src.txt', to: 'gdrive/mv/dangling' }, 'gdrive/mv/dangling already exists; pass overwrite: true to replace it');
    assert.equal(await ok('move', { from: 'gdrive/mv/src.txt', to: 'gdrive/mv/dangling', overwrite: true }), 'Moved gdrive/mv/src.txt to gdrive/mv/dangling.');
    assert.equal(fs.readFileSync(at('gdrive/mv/dangling'), 'utf8'), 'src');

    fs.mkdirSync(at('gdrive/mv/new/inner'), { recursive: true });
    fs.writeFileSync(at('gdrive/mv/new/inner/n'), 'new');
    assert.equal(await ok('move', { from: 'gdrive/mv/new', to: 'gdrive/mv/a', overwrite: true }), 'Moved gdrive/mv/new to gdrive/mv/a.');
    assert.equal(fs.readFileSync(at('gdrive/mv/a/inner/n'), 'utf8'), 'new');
    assert.ok(!fs.existsSync(at('gdrive/mv/a/b')));
    // A file over a folder, and nothing left aside.
    assert.equal(await ok('move', { from: 'gdrive/mv/important.txt', to: 'gdrive/mv/p', overwrite: true }), 'Moved gdrive/mv/important.txt to gdrive/mv/p.');
    assert.equal(fs.readFileSync(at('gdrive/mv/p'), 'utf8'), 'keep me');
    assert.deepEqual(fs.readdirSync(at('gdrive/mv')).filter((n) => n.startsWith('.')), []);
  });

  it('says so when two names are one file', async () => {
    fs.writeFileSync(at('gdrive/mv/one'), '1');
    fs.linkSync(at('gdrive/mv/one'), at('gdrive/mv/same'));
    await refused(
      'move',
      { from: 'gdrive/mv/one', to: 'gdrive/mv/same', overwrite: true },
      'gdrive/mv/one and gdrive/mv/same are two names of one file (hard links), so nothing moved. Delete gdrive/mv/one to keep only gdrive/mv/same.',
    );
    assert.ok(fs.existsSync(at('gdrive/mv/one')) && fs.existsSync(at('gdrive/mv/same')));
  });
});

describe('times', () => {
  before(() => {
    fs.mkdirSync(at('gdrive/t'), { recursive: true });
    fs.writeFileSync(at('gdrive/t/f'), '');
  });

  it('past the range of 64-bit nanoseconds are set and shown as they are', async () => {
    assert.equal(await ok('touch', { path: 'gdrive/t/f', time: '2262-04-11T23:47:17Z' }), "Set gdrive/t/f's time to 2262-04-11T23:47:17Z.");
    assert.equal(isoOf(at('gdrive/t/f')), '2262-04-11T23:47:17Z');
    // The report gives the time the file system kept (some keep no later than 2446).
    const latest = await ok('touch', { path: 'gdrive/t/f', time: '9999-12-31T23:59:59Z' });
    assert.equal(latest, `Set gdrive/t/f's time to ${isoOf(at('gdrive/t/f'))}.`);
    assert.ok(Number(isoOf(at('gdrive/t/f')).slice(0, 4)) >= 2262);

    fs.utimesSync(at('gdrive/t/f'), new Date('2300-01-01T00:00:00Z'), new Date('2300-01-01T00:00:00Z'));
    const [entry] = JSON.parse(await ok('list', { path: 'gdrive/t' })).entries;
    assert.equal(entry.modified, '2300-01-01T00:00:00Z');
    assert.equal(JSON.parse(await ok('info', { path: 'gdrive/t/f' })).modified, '2300-01-01T00:00:00Z');
  });

  it('that no ISO date can name are refused as out of range, and bad text as bad text', async () => {
    const before = fs.lstatSync(at('gdrive/t/f')).mtimeMs;
    for (const time of ['0000-01-01T00:00:00+01:00', '9999-12-31T23:59:59-01:00']) {
      await refused(
        'touch',
        { path: 'gdrive/t/f', time },
        'time is out of range: give a time from 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z',
      );
    }
    for (const time of ['2026-02-30T00:00:00Z', '2026-01-31', '10000-01-01T00:00:00Z']) {
      await refused('touch', { path: 'gdrive/t/f', time }, 'time must be ISO 8601, e.g. 2026-01-31T12:00:00Z');
    }
    assert.equal(fs.lstatSync(at('gdrive/t/f')).mtimeMs, before);
  });
});

describe('save', () => {
  it("clears temporary files a killed save left, and no one else's", async () => {
    fs.mkdirSync(at('gdrive/s2'), { recursive: true });
    const old = new Date('2020-01-01T00:00:00Z');
    for (const name of ['.td-save-0123456789ab', '.td-save-other', '.td-save-fedcba987654']) {
      fs.writeFileSync(at(`gdrive/s2/${name}`), 'half');
      if (name !== '.td-save-fedcba987654') fs.utimesSync(at(`gdrive/s2/${name}`), old, old);
    }
    await ok('save', { path: 'gdrive/s2/x.txt', text: 'x' });
    // The fresh one may be another server's save in progress.
    assert.deepEqual(fs.readdirSync(at('gdrive/s2')).sort(), ['.td-save-fedcba987654', '.td-save-other', 'x.txt']);
  });
});
