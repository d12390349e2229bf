// Cancelling a batch the server is slow to answer (--delay-ms): the client's time-out sends
// ATTENTION, the request fails as that client reports a time-out, and the same connection
// keeps working. tsql has no query time-out, so it is not part of this file.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tediousAvailable, tediousMissing } from './lib/clients.mjs';
import { assertSucceeds, names } from './lib/expect.mjs';

const delayMs = 2500;

for (const client of selectedClients()) {
  // tsql has no query time-out: that pair is not registered with CTest (CMakeLists.txt).
  const skip = client === 'tsql' ? 'tsql has no query time-out' : await tediousMissing(client);
  describe(`${client}: attention`, { skip }, () => {
    let server;
    before(async () => { server = await DevServer.start({ extraArgs: ['--delay-ms', String(delayMs)] }); });
    after(async () => { await server?.dispose(); });

    test('a timed-out batch is cancelled and the connection stays usable', async () => {
      const c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true);
      const files = server.createFiles('Late');
      const attach = `EXEC sp_attach_single_file_db @dbname = 'Late',@physname = '${files.data}'`;
      if (client === 'tedious') {
        const r = await c.run(attach, { timeout: 1000 });
        assert.equal(r.failed, true);
        assert.equal(r.error.code, 'ETIMEOUT');
        assert.equal(r.error.message, 'Timeout: Request failed to complete in 1000ms');
      } else {
        await c.setQueryTimeout(1);
        const r = await c.run(attach);
        assert.equal(r.rc, 'SQL_ERROR');
        assert.equal(r.messages[0]?.sqlstate, 'HYT00', JSON.stringify(r.messages));
        await c.setQueryTimeout(0);
      }
      // The cancelled batch did nothing; the next one on the same connection is answered.
      const list = await c.run('select name,FileName from sysdatabases order by name', { timeout: 0 });
      assertSucceeds(client, list);
      assert.deepEqual(names(list), ['master', 'model', 'msdb', 'tempdb']);
      await c.close();
    });
  });
}
