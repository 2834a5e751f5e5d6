import { isDesktop } from '../config';
import { mountPage } from '../ui/root/mountPage';
import { DesktopHomeRedirect } from '../shell/DesktopHomeRedirect';
import { HomePage } from '../site/HomePage';

mountPage(isDesktop ? <DesktopHomeRedirect /> : <HomePage />);
