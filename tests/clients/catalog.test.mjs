// The catalog as each client sees it: the list and its variants, both attach forms (the
// guarded attach batch exactly as the program writes it), detaching, use / set / @@version /
// db_name() / @@spid, non-ASCII names, and a list longer than one packet.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tediousAvailable, tediousMissing } from './lib/clients.mjs';
import { assertMessages, assertSucceeds, names } from './lib/expect.mjs';

const listQuery = 'select name,FileName from sysdatabases order by name';

function guardedAttach(name, data, log) {
  return `If Not(exists(Select name from sysdatabases where name='${name}')) EXEC sp_attach_db @dbname = '${name}',@filename1 = '${data}',@filename2 = '${log}'`;
}

for (const client of selectedClients()) {
  describe(`${client}: catalog`, { skip: await tediousMissing(client) }, () => {
    let server;
    let c;
    let sales;
    before(async () => {
      server = await DevServer.start();
      sales = server.createFiles('Sales');
      c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true);
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    test('the guarded attach batch attaches once, then does nothing', async () => {
      const first = await c.run(guardedAttach('Sales', sales.data, sales.log));
      assertSucceeds(client, first);
      if (first.returnStatus !== undefined) assert.equal(first.returnStatus, 0);
      const again = await c.run(guardedAttach('Sales', sales.data, sales.log));
      assertSucceeds(client, again);
      assert.equal(again.returnStatus, undefined, 'nothing was executed');
      assert.deepEqual(again.sets, []);
    });

    const lists = [
      { sql: listQuery, names: ['master', 'model', 'msdb', 'Sales', 'tempdb'] },
      { sql: 'select name,FileName from master..sysdatabases order by name', names: ['master', 'model', 'msdb', 'Sales', 'tempdb'] },
      { sql: 'select name,FileName from master.dbo.sysdatabases order by name', names: ['master', 'model', 'msdb', 'Sales', 'tempdb'] },
      { sql: "select name,FileName from sysdatabases where name='sales'", names: ['Sales'] },
      { sql: "select name,FileName from master.dbo.sysdatabases where name = 'Nowhere' order by name", names: [] },
    ];
    for (const row of lists) {
      test(`list: ${row.sql}`, async () => {
        const r = await c.run(row.sql);
        assertSucceeds(client, r);
        assert.equal(r.sets.length, 1);
        assert.deepEqual(r.sets[0].columns, ['name', 'FileName']);
        assert.deepEqual(names(r), row.names);
        const salesRow = r.sets[0].rows.find((x) => x[0] === 'Sales');
        if (salesRow) assert.equal(salesRow[1], sales.data, 'FileName is the primary file as given');
      });
    }

    test('single-file attach without its log builds a new one (INFO 5182)', async () => {
      const solo = server.createFiles('Solo');
      rmSync(solo.log);
      const r = await c.run(`EXEC sp_attach_single_file_db @dbname = 'Solo',@physname = '${solo.data}'`);
      assert.equal(r.failed, false);
      if (client === 'odbc') assert.equal(r.rc, 'SQL_SUCCESS_WITH_INFO');
      const built = r.messages.find((m) => m.number === 5182);
      assert.ok(built, JSON.stringify(r.messages));
      assertMessages(client, [built], [{ number: 5182, severity: 10, state: 1, text: `New log file '${solo.log}' was created.` }]);
      assert.ok(r.messages.every((m) => m.severity <= 10), 'only information');
      assert.ok(existsSync(solo.log));
      assert.ok(names(await c.run(listQuery)).includes('Solo'));
    });

    test('single-file attach with its log present says nothing', async () => {
      const pair = server.createFiles('Pair');
      assertSucceeds(client, await c.run(`EXEC sp_attach_single_file_db @dbname = 'Pair',@physname = '${pair.data}'`));
      assert.ok(names(await c.run(listQuery)).includes('Pair'));
    });

    test('detach removes the database from the list and leaves its files', async () => {
      const r = await c.run("EXEC sp_detach_db 'Solo'");
      assertSucceeds(client, r);
      if (r.returnStatus !== undefined) assert.equal(r.returnStatus, 0);
      assert.ok(!names(await c.run(listQuery)).includes('Solo'));
      assert.ok(existsSync(path.join(server.filesDir, 'Solo.mdf')));
      assert.ok(existsSync(path.join(server.filesDir, 'Solo_log.ldf')));
      // ...and the same files attach again.
      assertSucceeds(client, await c.run(guardedAttach('Solo', path.join(server.filesDir, 'Solo.mdf'), path.join(server.filesDir, 'Solo_log.ldf'))));
    });

    test('use changes the database (INFO 5701), db_name() follows', async () => {
      const r = await c.run('use Sales');
      assertSucceeds(client, r, [{ number: 5701, severity: 0, state: 1, text: "Changed database context to 'Sales'." }]);
      assert.deepEqual(names(await c.run('select db_name()')), ['Sales']);
      // sysdatabases is reachable from any database.
      assert.deepEqual(names(await c.run(listQuery)), ['master', 'model', 'msdb', 'Pair', 'Sales', 'Solo', 'tempdb']);
      assertSucceeds(client, await c.run('use master'), [{ number: 5701, severity: 0, state: 1, text: "Changed database context to 'master'." }]);
    });

    test('set statements are accepted silently', async () => {
      for (const sql of ['set nocount on', 'set ansi_nulls on', 'set quoted_identifier on set textsize 2147483647', 'set nocount off'])
        assertSucceeds(client, await c.run(sql), [], sql);
    });

    test('db_name(), @@spid and @@version in one select; sessions have their own spid', async () => {
      // @@VERSION spans four lines; tsql prints them as they are, so only its first line
      // shares the row with the other columns there.
      const r = await c.run('select db_name(), @@spid, @@version');
      const [database, spid, version] = r.sets[0].rows[0];
      assert.match(String(version), /^Microsoft SQL Server 2022 \(RTM\) - 16\.0\.1000\.\d+ \(X64\) ?/);
      if (client !== 'tsql') {
        assert.match(version, /\n\tCopyright \(C\) 2022 Microsoft Corporation\n\tDeveloper Edition \(64-bit\) on Linux \(.+\) <X64>$/);
      }
      assert.equal(database, 'master');
      assert.match(String(spid), /^\d+$/);
      const other = await connect(client, { port: server.port });
      const otherSpid = (await other.run('select @@spid')).sets[0].rows[0][0];
      assert.notEqual(String(otherSpid), String(spid));
      await other.close();
    });

    test("non-ASCII name: N'...' round-trips, a plain '...' literal loses what code page 1252 lacks", async () => {
      const intl = server.createFiles('Intl');
      const plain = server.createFiles('Plain');
      assertSucceeds(client, await c.run(`EXEC sp_attach_db @dbname = N'Zürich_東京',@filename1 = N'${intl.data}',@filename2 = N'${intl.log}'`));
      assertSucceeds(client, await c.run(`EXEC sp_attach_db @dbname = 'Genève_東京',@filename1 = '${plain.data}',@filename2 = '${plain.log}'`));
      const listed = names(await c.run(listQuery));
      assert.ok(listed.includes('Zürich_東京'), listed.join(', '));
      assert.ok(listed.includes('Genève_??'), listed.join(', '));
      assert.deepEqual((await c.run("select N'Ωμέγa' as n, 'Ωμέγa' as v")).sets[0].rows, [['Ωμέγa', '????a']]);
      assertSucceeds(client, await c.run("EXEC sp_detach_db N'ZÜRICH_東京'"));
      assert.ok(!names(await c.run(listQuery)).includes('Zürich_東京'));
    });

    test('a list longer than one packet arrives whole', async () => {
      const expected = [];
      for (let i = 0; i < 40; ++i) {
        const name = `Archive_${String(i).padStart(2, '0')}_${'x'.repeat(100)}`;
        const files = server.createFiles(name);
        assertSucceeds(client, await c.run(guardedAttach(name, files.data, files.log)));
        expected.push([name, files.data]);
      }
      const r = await c.run(listQuery);
      const rows = r.sets[0].rows.filter((x) => x[0].startsWith('Archive_'));
      assert.deepEqual(rows, expected);
      // Twice in one batch: two result sets, the second also whole.
      const twice = await c.run(`${listQuery} ${listQuery}`);
      assert.equal(twice.sets.length, 2);
      assert.deepEqual(twice.sets[1].rows, twice.sets[0].rows);
      assert.equal(twice.sets[1].rows.length, r.sets[0].rows.length);
    });
  });
}
