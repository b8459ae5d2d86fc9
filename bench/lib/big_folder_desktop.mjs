// The program built for the test cloud (palomir-e2e), signed in at the test cloud on
// 127.0.0.1 with one folder shared that holds 100,000 empty files: the set-up of the benchmarks
// that measure a large folder through the real window (phone_listing.mjs, big_folder_page.mjs).
// Run under the test cloud's lock, as bench/run.sh does: the cloud's port is fixed.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startCloud } from "../../tests/cloud/server.js";
import { TRY_IT_CLOUD_PORT } from "../../tests/cloud/try_it_control.js";
import { Program, waitFor } from "../../tests/e2e/harness.mjs";
import { DEVICE_ID, seedSignedIn } from "../../tests/e2e_cloud/signed_in.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const kFiles = 100000;
const kOnlineMs = 60000;   // sign-in and the desktop socket on a loaded machine
const e2eProgram = path.resolve(here, "../../build/tests/palomir-e2e");

export const fileName = (i) => `IMG_${String(i).padStart(6, "0")}.jpg`;

// Starts the test cloud and the program sharing the folder `name`, whose subfolder `filesAt`
// ("" for the folder itself) holds the files; answers { cloud, app, folder, stop } once the
// desktop is online, `folder` being the shared folder's real path (its id).
export async function startBigFolderDesktop({ name, filesAt }) {
  if (!fs.existsSync(e2eProgram)) throw new Error(`${e2eProgram} is missing: build first (scripts/build.sh)`);
  const cloud = await startCloud({ listenPort: TRY_IT_CLOUD_PORT });
  const app = new Program({ binary: e2eProgram });
  const stop = async () => {
    await app.stop();
    await cloud.close();
  };
  try {
    const shared = path.join(app.root, name);
    const files = path.join(shared, filesAt);
    fs.mkdirSync(files, { recursive: true });
    for (let i = 0; i < kFiles; i++) fs.closeSync(fs.openSync(path.join(files, fileName(i)), "w"));
    const folder = fs.realpathSync(shared);
    seedSignedIn(app.configHome, [{ id: folder, name, path: folder }]);
    await app.start();
    await waitFor("the desktop online at the test cloud", () => cloud.desktop.isOnline(DEVICE_ID), kOnlineMs);
    return { cloud, app, folder, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
