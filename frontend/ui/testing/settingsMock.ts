// Stands in for core/settings in tests whose services listen on ports chosen at run time:
//   vi.mock("../../core/settings", () => import("../testing/settingsMock"));
// then pointServicesAt(...) once the services are up.
export const mailDomain = "hushbox.test";
export let directoryBaseUrl = "";
export let relayBaseUrl = "";
export const directoryPublicKey = "";

export function pointServicesAt(directory: string, relay: string): void {
  directoryBaseUrl = directory;
  relayBaseUrl = relay;
}
