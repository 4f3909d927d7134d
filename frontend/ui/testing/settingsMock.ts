// Stands in for core/settings in tests whose services listen on ports chosen at run time:
//   vi.mock("../../core/settings", () => import("../testing/settingsMock"));
// then pointServicesAt(...) once the services are up (with the directory's key when it signs).
export const mailDomain = "hushbox.test";
export let directoryBaseUrl = "";
export let relayBaseUrl = "";
export let directoryPublicKey = "";

export function pointServicesAt(directory: string, relay: string, directoryKey = ""): void {
  directoryBaseUrl = directory;
  relayBaseUrl = relay;
  directoryPublicKey = directoryKey;
}
