import { DesktopAuthPage } from '../accounts/DesktopAuthPage';
import { mountPage } from '../ui/root/mountPage';

mountPage(<DesktopAuthPage />);
