// Which process holds a TCP socket: the end-to-end tests ask it of the peer of
// each connection to a stand-in service, to tell the tor daemon from the app.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

const TABLES = ["/proc/net/tcp", "/proc/net/tcp6"];

// The inode of the socket whose own port is localPort and whose peer's port is
// remotePort; "0" for a socket that is closing.
function socketInode(localPort, remotePort) {
  for (const table of TABLES) {
    let text;
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      if (portOf(fields[1]) === localPort && portOf(fields[2]) === remotePort && fields[9] !== "0") return fields[9];
    }
  }
  return null;
}

function portOf(hexAddress) {
  return parseInt(hexAddress.slice(hexAddress.lastIndexOf(":") + 1), 16);
}

export function socketOwner(localPort, remotePort) {
  const inode = socketInode(localPort, remotePort);
  if (inode === null) return null;
  const link = `socket:[${inode}]`;
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    let descriptors;
    try {
      descriptors = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue; // another user's process, or one that has ended
    }
    for (const descriptor of descriptors) {
      try {
        if (readlinkSync(`/proc/${pid}/fd/${descriptor}`) === link) return Number(pid);
      } catch {
        // closed while we looked
      }
    }
  }
  return null;
}
