import { mountPage } from '../ui/root/mountPage';
import { NotFoundPage } from '../site/NotFoundPage';

mountPage(<NotFoundPage />);
