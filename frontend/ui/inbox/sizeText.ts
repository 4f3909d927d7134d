export function sizeText(bytes: number): string {
  return bytes === 1 ? "1 byte" : bytes + " bytes";
}
