// @ts-check
// What the About view and the help menu name: the maker, its addresses and
// contacts. Settings of the build, kept in one place.
export const ABOUT = Object.freeze({
  product: 'Vantlap',
  maker: 'Skyvell 天帆科技',
  description: '为没有计时硬件的俱乐部与小型赛事准备的 FPV 穿越机圈速计时：一台电脑同时计 4 条赛道，键盘、手机终端、PC 终端与外接判定器都能触发过门，成绩落在本机数据库。',
  contacts: ['微信公众号：Skyvell 穿越机', 'B 站：Skyvell 官方', '邮箱：support@skyvell.com'],
  siteUrl: 'https://www.skyvell.com/vantlap',
  docsUrl: 'https://www.skyvell.com/vantlap/docs',
  sponsorPicture: 'assets/sponsor-qr.svg',
});
