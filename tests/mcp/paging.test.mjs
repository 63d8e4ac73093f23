// A folder too large for one reply pages through the official client: every
// reply stays within what the client takes, the session stays open, and each
// entry comes exactly once, in order.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { join } from 'node:path';
import { connect, makeDrive, textOf } from './harness.mjs';

const count = 100000;
let drive;
let session;

before(async () => {
  drive = makeDrive();
  const folder = join(drive.root, 'gdrive', 'huge');
  fs.mkdirSync(folder);
  for (let i = 0; i < count; i++) {
    fs.closeSync(fs.openSync(join(folder, `entry-${String(i).padStart(6, '0')}-of-a-rather-large-folder.txt`), 'w'));
  }
  session = await connect({ args: ['--root', drive.root], home: drive.home });
});
after(async () => {
  await session.close();
  drive.cleanup();
});

describe('a folder of 100,000 entries', () => {
  it('is searched with a limit past what one reply holds, and the reply says it stopped', { timeout: 240000 }, async () => {
    const found = JSON.parse(
      textOf(await session.client.callTool({ name: 'search', arguments: { query: 'entry', path: 'gdrive/huge', limit: 1000000 } })),
    );
    assert.ok(found.results.length > 1000 && found.results.length < count, `${found.results.length} results`);
    assert.equal(
      found.more,
      `Stopped at ${found.results.length} results, as many as one reply holds; there are more: search a smaller folder or use a longer query.`,
    );
  });

  it('answers a ping while a search runs, and a cancelled search leaves the session working', { timeout: 240000 }, async () => {
    const abort = new AbortController();
    const search = session.client.callTool(
      { name: 'search', arguments: { query: 'nothing-matches-this', path: 'gdrive' } },
      undefined,
      { signal: abort.signal },
    );
    assert.deepEqual(await session.client.ping(), {});
    abort.abort();
    await assert.rejects(search);
    assert.deepEqual(await session.client.ping(), {});
    const listing = JSON.parse(textOf(await session.client.callTool({ name: 'list', arguments: { path: 'gdrive' } })));
    assert.deepEqual(listing.entries.map((e) => e.name), ['huge']);
  });

  it('lists in pages, each saying where the next begins', { timeout: 240000 }, async () => {
    const names = [];
    let offset = 0;
    let pages = 0;
    for (;;) {
      const listing = JSON.parse(
        textOf(await session.client.callTool({ name: 'list', arguments: { path: 'gdrive/huge', offset } })),
      );
      pages++;
      names.push(...listing.entries.map((e) => e.name));
      if (!listing.more) {
        assert.equal(names.length, count);
        break;
      }
      assert.equal(listing.total, count);
      const next = names.length;
      assert.equal(listing.more, `entries ${offset}-${next} of ${count}; list more with offset ${next}`);
      offset = next;
    }
    assert.ok(pages > 1, `${pages} pages`);
    assert.deepEqual(names, [...names].sort());
    assert.equal(new Set(names).size, count);
    // The session is still there.
    assert.deepEqual(await session.client.ping(), {});
    // An offset past the end lists nothing, and says how many there are.
    const past = JSON.parse(textOf(await session.client.callTool({ name: 'list', arguments: { path: 'gdrive/huge', offset: count + 5 } })));
    assert.deepEqual([past.entries, past.total, past.more], [[], count, undefined]);
  });
});
