// Requests paid for with proof of work at a price the server names: the
// directory's registrations and the relay's deliveries. The server announces
// its price; when it rises between the question and the request, the refusal
// (422) names the new one and the request is paid once more.
import { type FetchResponse, jsonOrEmpty, onionAwareFetch, type TimeLimit } from "./fetch";

// Which named prices the caller will search for; null for any other value.
export type ReadBits = (value: unknown) => number | null;

function bitsOf(body: unknown): unknown {
  return typeof body === "object" && body !== null ? (body as { bits?: unknown }).bits : undefined;
}

// The price the server announces at url, or null when it does not say in a form the caller takes.
export async function askedPrice(url: string, timeLimit: TimeLimit, readBits: ReadBits): Promise<number | null> {
  const response = await onionAwareFetch(url, { timeLimit });
  return response.ok ? readBits(bitsOf(await jsonOrEmpty(response))) : null;
}

// Sends the request paid at `bits`, and once more at a higher price its refusal names.
// Gives the last answer and, when it is a refusal, its body.
export async function sendPaid(
  bits: number,
  readBits: ReadBits,
  send: (bits: number) => Promise<FetchResponse>,
): Promise<{ response: FetchResponse; errorBody: unknown }> {
  let response = await send(bits);
  if (response.ok) return { response, errorBody: null };
  const errorBody = await jsonOrEmpty(response);
  const asked = response.status === 422 ? readBits(bitsOf(errorBody)) : null;
  if (asked === null || asked <= bits) return { response, errorBody };
  response = await send(asked);
  return { response, errorBody: response.ok ? null : await jsonOrEmpty(response) };
}
