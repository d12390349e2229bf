// A pool's reset of a connection it hands out again: tedious' connection.reset() sends its
// session set-up batch with the reset bit (and sp_reset_connection can be called by name), and
// nothing the previous user left behind (a SET option outside that set-up, SET ROWCOUNT, an
// open transaction, another database) survives. Only tedious
// offers such a reset through its API, so the other clients skip this file.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tedious, tediousMissing } from './lib/clients.mjs';

// SET NOCOUNT's bit in @@OPTIONS; the set-up batch tedious resends does not touch it.
const noCount = 512;

const state = 'select @@options, @@lock_timeout, @@trancount, db_name()';

for (const client of selectedClients()) {
  const skip = client !== 'tedious' ? 'only tedious resets a pooled connection through its API' : await tediousMissing(client);
  describe(`${client}: reset`, { skip }, () => {
    let server;
    let c;
    before(async () => {
      server = await DevServer.start();
      c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true, JSON.stringify(c.messages));
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    const reset = () => new Promise((resolve, reject) => {
      const heard = { reset: false, databases: [] };
      const onReset = () => { heard.reset = true; };
      const onDatabase = (name) => heard.databases.push(name);
      c.connection.on('resetConnection', onReset);
      c.connection.on('databaseChange', onDatabase);
      c.connection.reset((err) => {
        c.connection.removeListener('resetConnection', onReset);
        c.connection.removeListener('databaseChange', onDatabase);
        if (err) reject(err); else resolve(heard);
      });
    });

    const rowOf = async (sql) => {
      const r = await c.run(sql);
      assert.equal(r.failed, false, JSON.stringify(r.messages));
      return r.sets[0].rows[0];
    };
    // The state query's row with @@OPTIONS narrowed to the NOCOUNT bit.
    const stateNow = async () => {
      const [options, ...rest] = await rowOf(state);
      return [options & noCount, ...rest];
    };

    test('a SET option, an open transaction and the database do not survive the reset', async () => {
      const fresh = await stateNow();
      assert.deepEqual(fresh, [0, -1, 0, 'master']);
      const changed = await c.run('set nocount on; set lock_timeout 50; begin transaction; use msdb');
      assert.equal(changed.failed, false, JSON.stringify(changed.messages));
      assert.deepEqual(await stateNow(), [noCount, 50, 1, 'msdb']);

      const heard = await reset();
      assert.deepEqual(heard, { reset: true, databases: ['master'] });
      assert.equal(c.connection.inTransaction, false, 'tedious heard of the rollback');
      assert.deepEqual(await stateNow(), fresh);
    });

    // A pooled link handed on after `SET ROWCOUNT 1`: the next user gets whole results, whether
    // the pool resets with the bit (connection.reset) or calls sp_reset_connection by name as
    // older pools do. sysdatabases has four rows.
    for (const [way, resetNow] of [
      ['the reset bit', () => reset()],
      ['sp_reset_connection by name', () => new Promise((resolve, reject) => {
        const { Request } = tedious();
        c.connection.callProcedure(new Request('sp_reset_connection', (err) => (err ? reject(err) : resolve())));
      })],
    ]) {
      test(`SET ROWCOUNT does not survive ${way}`, async () => {
        const limited = await c.run('set rowcount 1; begin transaction; select name from sysdatabases');
        assert.equal(limited.failed, false, JSON.stringify(limited.messages));
        assert.equal(limited.sets[0].rows.length, 1);
        await resetNow();
        const whole = await c.run('select name from sysdatabases; select @@trancount');
        assert.equal(whole.failed, false, JSON.stringify(whole.messages));
        assert.deepEqual(whole.sets.map((set) => set.rows.length), [4, 1], 'a row limit survived the reset');
        assert.deepEqual(whole.sets[1].rows, [[0]]);
      });
    }

    test('a transaction begun through the API is rolled back and a new one can begin', async () => {
      const api = (method) => new Promise((resolve, reject) =>
        c.connection[method]((err) => (err ? reject(err) : resolve())));
      await api('beginTransaction');
      assert.deepEqual(await rowOf('select @@trancount'), [1]);
      await reset();
      assert.deepEqual(await rowOf('select @@trancount'), [0]);
      await api('beginTransaction');
      assert.deepEqual(await rowOf('select @@trancount'), [1]);
      await api('commitTransaction');
      assert.deepEqual(await rowOf('select @@trancount'), [0]);
    });
  });
}
