// Every way out of the drive an agent could try, through every tool: "..",
// absolute-looking paths, links (absolute, relative, chained, dangling, made by
// the agent itself) and a NUL that would cut a path short. Nothing outside the
// root may be read, listed, written, changed or deleted.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { join } from 'node:path';
import { connect, makeDrive, textOf } from './harness.mjs';

let drive;
let session;
let outside;
const call = (name, args) => session.client.callTool({ name, arguments: args });
const at = (p) => join(drive.root, p);

// Everything under the outside folder: names, contents, modes and times.
function snapshot(folder) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const p = join(dir, name);
      const st = fs.lstatSync(p);
      out[p] = [st.mode, st.mtimeMs, st.isFile() ? fs.readFileSync(p, 'utf8') : null];
      if (st.isDirectory()) walk(p);
    }
  };
  walk(folder);
  return out;
}

before(async () => {
  drive = makeDrive();
  outside = join(drive.base, 'outside');
  fs.mkdirSync(join(outside, 'sub'), { recursive: true });
  fs.writeFileSync(join(outside, 'secret.txt'), 'secret');
  fs.writeFileSync(join(outside, 'sub', 'deep.txt'), 'deep');
  fs.symlinkSync(outside, at('gdrive/out'));
  fs.symlinkSync('../../outside', at('gdrive/rel'));
  fs.symlinkSync(join(outside, 'secret.txt'), at('gdrive/file-out'));
  fs.symlinkSync('out', at('gdrive/chain'));
  fs.symlinkSync('/', at('gdrive/slash'));
  fs.symlinkSync(join(outside, 'new.txt'), at('gdrive/dangling-out'));
  fs.symlinkSync(join(outside, 'newdir', 'x'), at('gdrive/dangling-dir'));
  session = await connect({ args: ['--root', drive.root], home: drive.home });
});
after(async () => {
  await session.close();
  assert.equal(session.stderr(), '');
  drive.cleanup();
});

describe('escapes', () => {
  it('refuses every path that leads out, for every tool', async () => {
    const before = snapshot(outside);
    const refusals = [
      ['read', { path: '../outside/secret.txt' }],
      ['read', { path: 'gdrive/../../outside/secret.txt' }],
      ['read', { path: '/../outside/secret.txt' }],
      ['read', { path: '..//..//outside/secret.txt' }],
      ['read', { path: 'gdrive/out/secret.txt' }],
      ['read', { path: 'gdrive/rel/secret.txt' }],
      ['read', { path: 'gdrive/file-out' }],
      ['read', { path: 'gdrive/chain/sub/deep.txt' }],
      ['read', { path: 'gdrive/slash/etc/passwd' }],
      ['read', { path: 'gdrive/out/../out/secret.txt' }],
      ['read', { path: '..\u0000x' }],
      ['list', { path: 'gdrive/out' }],
      ['list', { path: '..' }],
      ['list', { path: 'gdrive/slash' }],
      ['search', { query: 'secret', path: 'gdrive/out' }],
      ['search', { query: 'e', path: '../outside' }],
      ['save', { path: 'gdrive/out/new.txt', text: 'x' }],
      ['save', { path: '../escape.txt', text: 'x' }],
      ['save', { path: 'gdrive/file-out', text: 'x', overwrite: true }],
      ['save', { path: 'gdrive/rel/sub/deep.txt', text: 'x', overwrite: true }],
      ['mkdir', { path: 'gdrive/out/newdir' }],
      ['mkdir', { path: '../../made' }],
      ['chmod', { path: 'gdrive/file-out', mode: '777' }],
      ['chmod', { path: 'gdrive/out', mode: '000' }],
      ['touch', { path: 'gdrive/file-out', time: '2001-01-01T00:00:00Z' }],
      ['touch', { path: '../outside' }],
    ];
    for (const [name, args] of refusals) {
      const result = await call(name, args);
      assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}`);
      assert.equal(textOf(result), `Path is outside Tarveldrive: ${args.path}`, `${name} ${args.path}`);
    }
    // Tools that act on the entry name the parent part that leads out.
    const entryRefusals = [
      ['info', { path: 'gdrive/out/secret.txt' }, 'gdrive/out'],
      ['delete', { path: 'gdrive/out/secret.txt' }, 'gdrive/out'],
      ['delete', { path: 'gdrive/chain/sub' }, 'gdrive/chain'],
      ['delete', { path: '../outside' }, '..'],
      ['move', { from: 'gdrive/out/secret.txt', to: 'gdrive/stolen.txt' }, 'gdrive/out'],
      ['move', { from: 'gdrive/chain', to: '../outside/planted' }, '../outside'],
      ['link', { path: 'gdrive/out/planted', target: '/etc/passwd' }, 'gdrive/out'],
      ['link', { path: '../planted', target: 'x' }, '..'],
      ['keep_local', { path: 'gdrive/out/sub' }, 'gdrive/out'],
      ['unkeep_local', { path: 'gdrive/rel/sub' }, 'gdrive/rel'],
    ];
    for (const [name, args, named] of entryRefusals) {
      const result = await call(name, args);
      assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}`);
      assert.equal(textOf(result), `Path is outside Tarveldrive: ${named}`, `${name} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(snapshot(outside), before);
  });

  it('acts on a link itself, never on what lies beyond it', async () => {
    const before = snapshot(outside);
    const info = JSON.parse(textOf(await call('info', { path: 'gdrive/out' })));
    assert.deepEqual([info.kind, info.target], ['link', outside]);

    // A link that leads out is refused even when nothing is there: telling
    // would mean looking outside the drive. It is left as it was.
    const saved = await call('save', { path: 'gdrive/dangling-out', text: 'inside', overwrite: true });
    assert.equal(textOf(saved), 'Path is outside Tarveldrive: gdrive/dangling-out');
    assert.ok(fs.lstatSync(at('gdrive/dangling-out')).isSymbolicLink());
    assert.ok(!fs.existsSync(join(outside, 'new.txt')));
    // Nor are folders made beyond one.
    assert.equal((await call('save', { path: 'gdrive/dangling-dir/a.txt', text: 'x' })).isError, true);
    assert.equal((await call('mkdir', { path: 'gdrive/dangling-dir/a' })).isError, true);
    assert.ok(!fs.existsSync(join(outside, 'newdir')));

    // A link the agent makes itself is a link like any other.
    assert.equal((await call('link', { path: 'gdrive/mine', target: outside })).isError, undefined);
    assert.equal(textOf(await call('read', { path: 'gdrive/mine/secret.txt' })), 'Path is outside Tarveldrive: gdrive/mine/secret.txt');

    // Moving and deleting links moves and deletes the links.
    assert.equal((await call('move', { from: 'gdrive/chain', to: 'gdrive/chain2' })).isError, undefined);
    assert.equal(fs.readlinkSync(at('gdrive/chain2')), 'out');
    for (const path of ['gdrive/out', 'gdrive/file-out', 'gdrive/rel', 'gdrive/slash', 'gdrive/mine']) {
      assert.equal((await call('delete', { path })).isError, undefined, path);
      assert.ok(!fs.existsSync(at(path)));
    }
    assert.deepEqual(snapshot(outside), before);
  });
});
