// Sessions as other clients meet them: the count of other sessions the window asks for, a
// client whose session ALTER DATABASE ... SET SINGLE_USER WITH ROLLBACK IMMEDIATE or KILL
// ends (its link is closed by the server), the detach that then succeeds, and USE refused
// while another session holds a single-user database.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tediousMissing } from './lib/clients.mjs';
import { assertSucceeds } from './lib/expect.mjs';

function othersQuery(name) {
  return `select count(*) from sys.dm_exec_sessions where database_id = db_id(N'${name.replace(/'/g, "''")}') and session_id <> @@SPID`;
}

// The client noticed that the server closed its link: tedious ends the connection; tsql and
// FreeTDS ODBC fail the next batches with a communication error.
async function assertLinkClosed(client, c) {
  const r = await c.run('select 1');
  if (client === 'tedious') {
    assert.ok(c.ended || r.failed, 'tedious saw its connection end');
    return;
  }
  if (client === 'tsql') {
    // tsql reports "Write to the server failed" (20006) and stays at its prompt; whether that
    // line lands before or after the prompt it strips, no batch gives rows any more.
    const again = await c.run('select 2');
    const rows = [...r.sets, ...again.sets].flatMap((set) => set.rows);
    assert.deepEqual(rows, [], `tsql got rows on a closed link: ${JSON.stringify([r, again])}`);
    assert.ok([...r.messages, ...again.messages].some((m) => m.number === 20006), 'tsql: "Write to the server failed"');
    return;
  }
  assert.equal(r.sets.length, 0, 'no rows came back');
  assert.ok(r.failed || r.messages.some((m) => m.client || m.sqlstate === '08S01' || m.number >= 20000),
    `the batch failed as on a closed link: ${JSON.stringify(r)}`);
}

async function count(c, name) {
  const r = await c.run(othersQuery(name));
  assert.equal(r.sets.length, 1, JSON.stringify(r));
  return Number(r.sets[0].rows[0][0]);
}

for (const client of selectedClients()) {
  describe(`${client}: sessions`, { skip: await tediousMissing(client) }, () => {
    let server;
    let admin;
    before(async () => {
      server = await DevServer.start();
      admin = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(admin.ok, true);
    });
    after(async () => {
      await admin?.close();
      await server?.dispose();
    });

    async function attach(name, base) {
      const f = server.createFiles(base);
      const lit = name.replace(/'/g, "''");
      assertSucceeds(client, await admin.run(`EXEC sp_attach_db @dbname = N'${lit}',@filename1 = N'${f.data}',@filename2 = N'${f.log}'`));
    }

    for (const [name, base] of [['Sales', 'SalesFiles'], ["O'Brien]x", 'OddFiles']]) {
      test(`SINGLE_USER WITH ROLLBACK IMMEDIATE ends the other client in ${name}`, async () => {
        await attach(name, base);
        const bracketed = `[${name.replace(/]/g, ']]')}]`;
        const other = await connect(client, { port: server.port, user: 'demo' });
        assert.equal(other.ok, true);
        await other.run(`use ${bracketed}`);
        await other.run('begin tran');
        assert.equal(await count(admin, name), 1);
        const detach = `EXEC sp_detach_db N'${name.replace(/'/g, "''")}'`;
        const refused = await admin.run(detach);
        assert.equal(refused.messages[0]?.number, 3703);

        const single = await admin.run(`ALTER DATABASE ${bracketed} SET SINGLE_USER WITH ROLLBACK IMMEDIATE`);
        assert.equal(single.failed, false, JSON.stringify(single.messages));
        assert.equal(await count(admin, name), 0);
        assertSucceeds(client, await admin.run(detach));
        await assertLinkClosed(client, other);
        await other.close().catch(() => {});
      });
    }

    test('while single-user, another client cannot USE it; MULTI_USER lets it in', async () => {
      await attach('Solo', 'SoloFiles');
      assertSucceeds(client, await admin.run('ALTER DATABASE [Solo] SET SINGLE_USER WITH ROLLBACK IMMEDIATE'));
      assert.equal((await admin.run('use Solo')).failed, false);
      const other = await connect(client, { port: server.port, user: 'demo' });
      const refused = await other.run('use Solo');
      assert.equal(refused.messages.find((m) => m.number === 924)?.text,
        "Database 'Solo' is already open and can only have one user at a time.");
      assert.equal((await admin.run('use master')).failed, false);
      assertSucceeds(client, await admin.run('ALTER DATABASE [Solo] SET MULTI_USER'));
      assert.equal((await other.run('use Solo')).failed, false);
      assert.equal((await admin.run('use Solo')).failed, false);
      await other.close();
      assert.equal((await admin.run('use master')).failed, false);
    });

    test('KILL ends one session and closes its link', async () => {
      const other = await connect(client, { port: server.port, user: 'demo' });
      const spid = await other.run('select @@spid');
      const id = Number(spid.sets[0].rows[0][0]);
      const listed = await admin.run('select session_id, login_name from sys.dm_exec_sessions');
      assert.ok(listed.sets[0].rows.some((r) => Number(r[0]) === id && r[1] === 'demo'));
      assert.equal((await admin.run(`KILL ${id}`)).failed, false);
      await assertLinkClosed(client, other);
      await other.close().catch(() => {});
      // The ended session is gone from the list.
      const after = await admin.run('select session_id from sys.dm_exec_sessions');
      assert.ok(!after.sets[0].rows.some((r) => Number(r[0]) === id));
    });
  });
}
