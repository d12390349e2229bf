// The catalog outlives the server process: attached databases are still listed (and detached
// ones still gone) after a normal stop and after kill -9.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tediousAvailable, tediousMissing } from './lib/clients.mjs';
import { assertSucceeds, names } from './lib/expect.mjs';

const listQuery = 'select name,FileName from sysdatabases order by name';
const attach = (name, f) => `If Not(exists(Select name from sysdatabases where name='${name}')) EXEC sp_attach_db @dbname = '${name}',@filename1 = '${f.data}',@filename2 = '${f.log}'`;

for (const client of selectedClients()) {
  describe(`${client}: restart`, { skip: await tediousMissing(client) }, () => {
    let server;
    before(async () => { server = await DevServer.start(); });
    after(async () => { await server?.dispose(); });

    // Runs the batches in a fresh session and returns the list afterwards.
    async function session(...batches) {
      const c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true, JSON.stringify(c.messages));
      for (const sql of batches) assertSucceeds(client, await c.run(sql), [], sql);
      const list = await c.run(listQuery);
      await c.close();
      return list.sets[0].rows;
    }

    test('stop and kill -9 keep what was attached and detached', async () => {
      const sales = server.createFiles('Sales');
      const north = server.createFiles('North');
      const south = server.createFiles('South');
      await session(attach('Sales', sales), attach('North', north));

      await server.restart();
      assert.deepEqual(await session(), [
        ['master', `${server.dataDir}/master.mdf`], ['model', `${server.dataDir}/model.mdf`],
        ['msdb', `${server.dataDir}/MSDBData.mdf`], ['North', north.data], ['Sales', sales.data],
        ['tempdb', `${server.dataDir}/tempdb.mdf`],
      ]);

      // A session is still connected (and inside Sales) when the server is killed.
      const open = await connect(client, { port: server.port });
      await open.run('use Sales');
      await session(attach('South', south), "EXEC sp_detach_db 'North'");
      await server.kill9();
      await open.close().catch(() => {});
      await server.launch();
      assert.deepEqual((await session()).map((r) => r[0]), ['master', 'model', 'msdb', 'Sales', 'South', 'tempdb']);

      // Nothing is left holding Sales from before the kill: it detaches.
      assert.deepEqual((await session("EXEC sp_detach_db 'Sales'")).map((r) => r[0]), ['master', 'model', 'msdb', 'South', 'tempdb']);
    });
  });
}
