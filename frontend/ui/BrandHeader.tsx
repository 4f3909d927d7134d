export function BrandHeader() {
  return (
    <div class="brand">
      <span class="brand-mark">HB</span>
      <span class="brand-name">Hushbox by Larkstone</span>
    </div>
  );
}
