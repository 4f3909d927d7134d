// Stands in for core/settings in tests whose services listen on ports chosen at run time:
//   vi.mock("../../core/settings", () => import("../testing/settingsMock"));
// then pointServicesAt(...) once the services are up (with the directory's key when it signs,
// and the witnesses that cosign its heads).
import { toHex } from "../../core/bytes";
import type { WitnessPolicy } from "../../core/directory/witnessPolicy";
import { testWitnessName, testWitnessPublicKey } from "../../core/testing/witnessKey";

// The stand-in directories' heads are cosigned by the test witness alone.
const STAND_IN_WITNESSES: WitnessPolicy = { witnesses: [{ name: testWitnessName, publicKey: toHex(testWitnessPublicKey), audits: true }], quorum: 1 };

export const mailDomain = "hushbox.test";
export let directoryBaseUrl = "";
export let relayBaseUrl = "";
export let directoryPublicKey = "";
export let witnessPolicy: WitnessPolicy = STAND_IN_WITNESSES;

export function pointServicesAt(directory: string, relay: string, directoryKey = "", witnesses: WitnessPolicy = STAND_IN_WITNESSES): void {
  directoryBaseUrl = directory;
  relayBaseUrl = relay;
  directoryPublicKey = directoryKey;
  witnessPolicy = witnesses;
}
