// The T-SQL other tools send, through each client: conditions with AND/OR/NOT, IN and LIKE,
// CASE, TOP and ORDER BY over several keys on the catalog views, the database list a client
// library builds, and integer literals coming back typed.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tedious, tediousMissing } from './lib/clients.mjs';
import { assertSucceeds, names } from './lib/expect.mjs';

for (const client of selectedClients()) {
  describe(`${client}: syntax`, { skip: await tediousMissing(client) }, () => {
    let server;
    let c;
    before(async () => {
      server = await DevServer.start();
      const sales = server.createFiles('Sales');
      c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true);
      assertSucceeds(client, await c.run(`EXEC sp_attach_db @dbname = 'Sales',@filename1 = '${sales.data}',@filename2 = '${sales.log}'`));
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    test('the database list a client library builds: system databases last, by name', async () => {
      const r = await c.run(
        "SELECT name, CASE WHEN name IN ('master', 'model', 'msdb', 'tempdb') THEN 1 ELSE 0 END AS IsSystem " +
        'FROM sys.databases WHERE state = 0 AND HAS_DBACCESS(name) = 1 ORDER BY IsSystem, name');
      assertSucceeds(client, r);
      assert.deepEqual(r.sets[0].columns, ['name', 'IsSystem']);
      assert.deepEqual(r.sets[0].rows.map(([name, system]) => [name, String(system)]),
        [['Sales', '0'], ['master', '1'], ['model', '1'], ['msdb', '1'], ['tempdb', '1']]);
    });

    const lists = [
      { where: "name LIKE 'm%' AND NOT name = 'msdb'", names: ['master', 'model'] },
      { where: "name like 's[a-c]l_s' or database_id = 2", names: ['Sales', 'tempdb'] },
      { where: "name NOT IN ('master', 'model', 'msdb') AND database_id > 1", names: ['Sales', 'tempdb'] },
      { where: "name LIKE '%!_%' ESCAPE '!'", names: [] },
      { where: "(database_id <= 2 or name >= 'S') and user_access_desc = 'MULTI_USER'", names: ['master', 'Sales', 'tempdb'] },
    ];
    for (const row of lists) {
      test(`where ${row.where}`, async () => {
        const r = await c.run(`select name from sys.databases where ${row.where} order by name`);
        assertSucceeds(client, r);
        assert.deepEqual(names(r), row.names);
      });
    }

    test('TOP keeps the first rows of ORDER BY over several keys, descending where asked', async () => {
      const r = await c.run('select top (3) name, database_id from sys.databases order by case when database_id > 4 then 0 else 1 end, 2 desc');
      assertSucceeds(client, r);
      assert.deepEqual(r.sets[0].rows.map((x) => x.map(String)), [['Sales', '5'], ['msdb', '4'], ['model', '3']]);
    });

    test('integer literals come back as int, then numeric beyond int', async () => {
      const r = await c.run('select 2147483647 as a, 2147483648 as b, -9000000000 as c');
      assertSucceeds(client, r);
      assert.deepEqual(r.sets[0].rows[0].map(String), ['2147483647', '2147483648', '-9000000000']);
      if (client === 'tedious') {
        const types = await new Promise((resolve, reject) => {
          let seen;
          const request = new (tedious().Request)('select 2147483647 as a, 2147483648 as b', (err) => (err ? reject(err) : resolve(seen)));
          request.on('columnMetadata', (columns) => { seen = columns.map((col) => col.type.name); });
          c.connection.execSqlBatch(request);
        });
        assert.deepEqual(types, ['Int', 'NumericN']);
      }
    });

    test('a condition left open is a syntax error and runs nothing', async () => {
      const r = await c.run("if (1 = 1 or (2 = 2) select 1");
      assert.equal(r.failed, true);
      assert.equal(r.messages[0].number, 156);
      assert.equal(r.messages[0].text, "Incorrect syntax near the keyword 'select'.");
    });
  });
}
