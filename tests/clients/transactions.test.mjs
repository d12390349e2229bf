// Transactions as drivers run them where the protocol has no transaction-manager requests
// (TDS 7.1): FreeTDS's batches (IF @@TRANCOUNT > 0 ROLLBACK BEGIN TRANSACTION, IF @@TRANCOUNT
// > 0 COMMIT TRAN) through each client, and tedious' own transaction calls, which become
// SET TRANSACTION ISOLATION LEVEL ...;BEGIN TRAN name / COMMIT TRAN name / SAVE TRAN name.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tediousMissing } from './lib/clients.mjs';
import { assertSucceeds } from './lib/expect.mjs';

const restart = 'IF @@TRANCOUNT > 0 ROLLBACK BEGIN TRANSACTION';
const commit = 'IF @@TRANCOUNT > 0 COMMIT TRAN';

for (const client of selectedClients()) {
  describe(`${client}: transactions at TDS 7.1`, { skip: await tediousMissing(client) }, () => {
    let server;
    let c;
    before(async () => {
      server = await DevServer.start();
      c = await connect(client, {
        port: server.port, user: 'sa', password: server.saPassword, tdsVersion: client === 'tedious' ? '7_1' : '7.1',
      });
      assert.equal(c.ok, true, JSON.stringify(c.messages ?? c.error));
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    async function tranCount() {
      const r = await c.run('select @@TRANCOUNT as n');
      assertSucceeds(client, r);
      return Number(r.sets[0].rows[0][0]);
    }

    test('the rollback-and-begin batch opens a transaction, the commit batch closes it, each only when due', async () => {
      const steps = [
        { sql: commit, after: 0 }, // nothing open: nothing to commit, and no error
        { sql: restart, after: 1 },
        { sql: restart, after: 1 }, // rolled back and begun again
        { sql: commit, after: 0 },
        { sql: restart, after: 1 },
        { sql: `${restart}; ${commit}`, after: 0 },
      ];
      for (const step of steps) {
        const r = await c.run(step.sql);
        assertSucceeds(client, r);
        assert.deepEqual(r.messages.filter((m) => m.severity > 10), [], step.sql);
        assert.equal(await tranCount(), step.after, step.sql);
      }
    });

    if (client === 'tedious') {
      const call = (method, ...args) => new Promise((resolve, reject) => {
        c.connection[method]((err) => (err ? reject(err) : resolve()), ...args);
      });

      test("tedious' begin, save, commit and rollback calls run as batches", async () => {
        await call('beginTransaction', 'work_outer');
        assert.equal(await tranCount(), 1);
        await call('saveTransaction', 'point');
        await call('rollbackTransaction', 'point'); // to the savepoint: still open
        assert.equal(await tranCount(), 1);
        await call('commitTransaction', 'work_outer');
        assert.equal(await tranCount(), 0);
        await call('beginTransaction', 'again');
        await call('rollbackTransaction', 'again');
        assert.equal(await tranCount(), 0);
      });

      test("tedious' transaction helper commits, and nests with a savepoint", async () => {
        await new Promise((resolve, reject) => {
          c.connection.transaction((err, outerDone) => {
            if (err) return reject(err);
            c.connection.transaction((innerErr, innerDone) => {
              if (innerErr) return reject(innerErr);
              innerDone(null, (e) => (e ? reject(e) : outerDone(null, (e2) => (e2 ? reject(e2) : resolve()))));
            });
          });
        });
        assert.equal(await tranCount(), 0);
      });
    }
  });
}
